// Helper lists of the query evaluator and the duplicate filter of DISTINCT.
#include "value/KivTypes.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "value/KivVariant.h"

// --- integer list --------------------------------------------------------------------------

int32_t TKivIntegerArray::Add(int32_t value) {
  // When the vector is full, capacity is reserved by the current step, and the step then doubles
  // up to kMaxStep. From empty: at least 16 slots (step becomes 32), then at least 48 once those
  // 16 are used (step 64), then at least 112.
  if (items_.size() == items_.capacity()) {
    items_.reserve(items_.capacity() + static_cast<size_t>(step_));
    step_ = std::min(step_ * 2, kMaxStep);
  }
  items_.push_back(value);
  return Count() - 1;
}

// Later elements move down one place, so positions answered by earlier Add or IndexOf calls past
// `i` drop by one.
void TKivIntegerArray::Delete(int32_t i) {
  KIV_ASSERT(i >= 0 && i < Count());
  items_.erase(items_.begin() + i);
}

// A linear scan that answers the first match, so AddIfAbsent costs O(Count()) per call.
int32_t TKivIntegerArray::IndexOf(int32_t value) const {
  const auto it = std::find(items_.begin(), items_.end(), value);
  return it == items_.end() ? -1 : static_cast<int32_t>(it - items_.begin());
}

int32_t TKivIntegerArray::AddIfAbsent(int32_t value) {
  const int32_t at = IndexOf(value);
  return at >= 0 ? at : Add(value);
}

// --- hash set ------------------------------------------------------------------------------

TKivHashArray::TKivHashArray(int32_t bucketCount, int32_t payloadSize)
    : buckets_(static_cast<size_t>(std::max(bucketCount, 1))),
      payloadSize_(std::max(payloadSize, 0)) {
  // The initializers have already clamped the bucket count to at least one, so BucketOf's modulo
  // never divides by zero.
  KIV_ASSERT(bucketCount > 0 && payloadSize >= 0);
}

// Keys[k] and the payload bytes at k * payloadSize_ in the same bucket belong together. A
// duplicate key returns false before either vector changes.
bool TKivHashArray::Add(uint32_t key, const void* payload) {
  TBucket& bucket = BucketOf(key);
  if (std::find(bucket.Keys.begin(), bucket.Keys.end(), key) != bucket.Keys.end()) return false;
  bucket.Keys.push_back(key);
  if (payloadSize_ > 0) {
    const size_t at = bucket.Payloads.size();
    // resize fills with zeros, which is the payload a null `payload` leaves behind.
    bucket.Payloads.resize(at + static_cast<size_t>(payloadSize_), 0);
    if (payload != nullptr)
      std::memcpy(bucket.Payloads.data() + at, payload, static_cast<size_t>(payloadSize_));
  }
  ++count_;
  return true;
}

bool TKivHashArray::Contains(uint32_t key) const {
  const TBucket& bucket = BucketOf(key);
  return std::find(bucket.Keys.begin(), bucket.Keys.end(), key) != bucket.Keys.end();
}

// The pointer lies inside the bucket's Payloads vector, so a later Add into the same bucket may
// reallocate it and leave the pointer dangling.
uint8_t* TKivHashArray::Payload(uint32_t key) {
  if (payloadSize_ == 0) return nullptr;
  TBucket& bucket = BucketOf(key);
  const auto it = std::find(bucket.Keys.begin(), bucket.Keys.end(), key);
  if (it == bucket.Keys.end()) return nullptr;
  return bucket.Payloads.data() +
         static_cast<size_t>(it - bucket.Keys.begin()) * static_cast<size_t>(payloadSize_);
}

// The bucket count stays as built; only keys and payloads go.
void TKivHashArray::Clear() {
  for (TBucket& bucket : buckets_) {
    bucket.Keys.clear();
    bucket.Payloads.clear();
  }
  count_ = 0;
}

// --- CRC-32 --------------------------------------------------------------------------------

namespace {

// Entry n is n shifted right eight times, XORed with the polynomial whenever the bit shifted out
// is 1; table[0] is 0.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// Bucket estimate of the duplicate filter: the expected rows over 100, at
// least 100 buckets.
int32_t BucketEstimate(int64_t expectedRows) {
  // For 50,000 expected rows this gives 500 buckets; 5,000 or a negative estimate gives 100. The
  // result is capped at 1 << 24 so the int32 cast cannot overflow.
  const int64_t buckets = std::max<int64_t>(expectedRows / 100, 100);
  return static_cast<int32_t>(std::min<int64_t>(buckets, 1 << 24));
}

}  // namespace

uint32_t KivCrc32Update(uint32_t state, const void* bytes, size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  // One table lookup per byte, with no inversion, so calling this twice in a row equals one call
  // over the joined bytes.
  for (size_t i = 0; i < size; ++i) state = kCrcTable[(state ^ p[i]) & 0xFFu] ^ (state >> 8);
  return state;
}

// --- duplicate filter ----------------------------------------------------------------------

TKivRecordComparison::TKivRecordComparison(int32_t columnCount, int64_t expectedRows)
    : slots_(static_cast<size_t>(std::max(columnCount, 0)), 0u),
      seen_(BucketEstimate(expectedRows), sizeof(int64_t)) {
  KIV_ASSERT(columnCount >= 0);
}

void TKivRecordComparison::SetSlot(int32_t itemNo, uint32_t hash) {
  if (itemNo < 0 || itemNo >= SlotCount())
    KivRaiseFmt(11661, KivMsg::kInvalidItemNumber, {itemNo, SlotCount()});
  slots_[static_cast<size_t>(itemNo)] = hash;
}

// With zero columns the loop never runs and the hash equals kRowHashSeed.
uint32_t TKivRecordComparison::ComputeHash() {
  uint32_t state = kRowHashSeed;
  for (uint32_t slot : slots_) {
    // Little-endian whatever the host, so the hash is the same everywhere.
    const uint8_t bytes[4] = {static_cast<uint8_t>(slot), static_cast<uint8_t>(slot >> 8),
                              static_cast<uint8_t>(slot >> 16), static_cast<uint8_t>(slot >> 24)};
    state = KivCrc32Update(state, bytes, sizeof bytes);
  }
  currentHash_ = state;
  return state;
}

// The hash's payload holds the offset of the newest kept row with that hash. Each kept record
// begins with the offset of the previous one, so the rows sharing a hash form a chain ending at
// -1.
bool TKivRecordComparison::IsNewRow(const TKivVariant* values, size_t count) {
  const uint32_t hash = ComputeHash();
  uint8_t* head = seen_.Payload(hash);
  // The hash has not been seen yet, so the row is kept as a one-element chain.
  if (head == nullptr) {
    const int64_t at = KeepRow(values, count, -1);
    seen_.Add(hash, &at);
    return true;
  }
  int64_t newest = 0;
  std::memcpy(&newest, head, sizeof newest);
  for (int64_t at = newest; at >= 0;) {
    if (KeptRowEquals(at, values, count)) return false;
    // The 8-byte link at the record's start gives the next candidate.
    std::memcpy(&at, kept_.data() + at, sizeof at);
  }
  // Equal hashes of different rows: this one is kept as well, at the
  // chain's front.
  const int64_t at = KeepRow(values, count, newest);
  std::memcpy(seen_.Payload(hash), &at, sizeof at);
  return true;
}

// A row with one non-NULL value of 4 hashed bytes takes 8 + 6 + 4 = 18 bytes, so the next record
// starts at at + 18.
int64_t TKivRecordComparison::KeepRow(const TKivVariant* values, size_t count, int64_t previous) {
  const int64_t at = static_cast<int64_t>(kept_.size());
  auto put = [this](const void* bytes, size_t size) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    kept_.insert(kept_.end(), p, p + size);
  };
  put(&previous, sizeof previous);
  for (size_t i = 0; i < count; ++i) {
    const TKivVariant& value = values[i];
    const std::string_view bytes = value.HashedBytes();
    const uint8_t type = value.DataType();
    const uint8_t null = value.IsNull() ? 1 : 0;
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    put(&type, 1);
    put(&null, 1);
    put(&length, sizeof length);
    put(bytes.data(), bytes.size());
  }
  ++keptRows_;
  return at;
}

bool TKivRecordComparison::KeptRowEquals(int64_t at, const TKivVariant* values,
                                         size_t count) const {
  // Skips the chain link. Values are read back by the caller's `count`, which must match the count
  // stored by KeepRow.
  const uint8_t* p = kept_.data() + at + sizeof(int64_t);
  for (size_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    std::memcpy(&length, p + 2, sizeof length);
    // The kept value seen in place; comparing it copies nothing.
    TKivVariant kept(p[0]);
    // copy=false borrows the stored bytes; a NULL value keeps only its type.
    if (p[1] == 0) kept.SetData(p + 6, static_cast<int32_t>(length), p[0], false);
    if (!KivSameKey(kept, values[i])) return false;
    // The 6 bytes are type, null flag and the 4-byte length.
    p += 6 + length;
  }
  return true;
}
