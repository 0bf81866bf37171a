// Helper lists of the query evaluator (the select-list descriptions, which
// own expressions, are in eval/KivSelectList.h):
//  - TKivIntegerArray: a growable list of 32-bit integers;
//  - TKivHashArray: a bucketed set of 32-bit keys with optional payloads;
//  - TKivRecordComparison: the duplicate filter of DISTINCT (one hash slot
//    per operator column, a combined row hash, the set of hashes seen, the
//    kept rows that equal hashes are checked against).
// All of them are plain single-thread objects owned by whoever made them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TKivVariant;

// ---------------------------------------------------------------------------
// TKivIntegerArray: growable list of 32-bit integers. Its capacity grows by
// a step that doubles at every growth (starting at kInitialStep) until it
// reaches kMaxStep, so small lists stay small and long ones do not grow one
// element at a time.
// ---------------------------------------------------------------------------
class TKivIntegerArray {
 public:
  static constexpr int32_t kInitialStep = 16;
  static constexpr int32_t kMaxStep = 65536;

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  int32_t Capacity() const { return static_cast<int32_t>(items_.capacity()); }
  // REQUIRES: 0 <= i < Count().
  int32_t operator[](int32_t i) const { return items_[static_cast<size_t>(i)]; }
  // Answers the new element's position.
  int32_t Add(int32_t value);
  // Removes the element at position i, moving the later ones down.
  // REQUIRES: 0 <= i < Count().
  void Delete(int32_t i);
  // Position of the first element equal to value, or -1.
  int32_t IndexOf(int32_t value) const;
  // Appends value when it is not in the list; answers its position.
  int32_t AddIfAbsent(int32_t value);
  void Clear() { items_.clear(); }

 private:
  std::vector<int32_t> items_;
  int32_t step_ = kInitialStep;
};

// ---------------------------------------------------------------------------
// TKivHashArray: a set of 32-bit keys in buckets (key modulo bucket count),
// each key with an optional payload of PayloadSize bytes (0: keys only).
// ---------------------------------------------------------------------------
class TKivHashArray {
 public:
  // REQUIRES: bucketCount > 0, payloadSize >= 0.
  explicit TKivHashArray(int32_t bucketCount, int32_t payloadSize = 0);
  TKivHashArray(const TKivHashArray&) = delete;
  TKivHashArray& operator=(const TKivHashArray&) = delete;

  int32_t BucketCount() const { return static_cast<int32_t>(buckets_.size()); }
  int32_t PayloadSize() const { return payloadSize_; }
  int64_t Count() const { return count_; }
  // Adds the key (with a copy of PayloadSize bytes of payload, zeros when
  // payload is null); true when the key was new. An existing key keeps its
  // payload.
  bool Add(uint32_t key, const void* payload = nullptr);
  bool Contains(uint32_t key) const;
  // The key's payload, or null when the key is absent or payloads are off.
  uint8_t* Payload(uint32_t key);
  void Clear();

 private:
  struct TBucket {
    std::vector<uint32_t> Keys;
    std::vector<uint8_t> Payloads;  // PayloadSize bytes per key, in key order
  };
  TBucket& BucketOf(uint32_t key) { return buckets_[key % buckets_.size()]; }
  const TBucket& BucketOf(uint32_t key) const { return buckets_[key % buckets_.size()]; }

  std::vector<TBucket> buckets_;
  int32_t payloadSize_;
  int64_t count_ = 0;
};

// CRC-32 table update (reflected polynomial EDB88320, no pre- or
// post-inversion) of `state` over `size` bytes: the routine of the value
// hash, exposed for hashes built over other byte runs.
uint32_t KivCrc32Update(uint32_t state, const void* bytes, size_t size);

// ---------------------------------------------------------------------------
// TKivRecordComparison: the duplicate filter of DISTINCT. One unsigned
// 32-bit slot per operator column (all 0 at the start; the operator stores
// the hash of each selected column's value into that column's slot); the
// row's combined hash is the CRC-32 update from kRowHashSeed over the slots
// as bytes, each slot little-endian.
//
// The hash only picks the candidates: every kept row is copied into the
// filter (the hashed bytes of its values), and a row is a duplicate only
// when a kept row with the same combined hash has, at every position, the
// same key (KivSameKey: the values compare equal, NULL equals NULL whatever
// its type). So two different rows whose hashes collide are both kept; the
// slots must hold hashes that agree with KivSameKey (TKivVariant::KeyHash).
//
// Kept-row store (kept_), one record per kept row, back to back:
//   offset  size  field
//   0       8     offset of the previous kept row with the same combined
//                 hash, -1 for none (the chain starts at the hash's payload)
//   8       ...   per value: type (1), null flag (1: NULL), length n (4),
//                 n bytes
// Allocation: the store and the hash set grow geometrically; comparing a row
// with its candidates allocates nothing.
// ---------------------------------------------------------------------------
class TKivRecordComparison {
 public:
  static constexpr uint32_t kRowHashSeed = 0xF37ADE3Bu;

  // The hash set gets max(expectedRows / 100, 100) buckets.
  // REQUIRES: columnCount >= 0.
  TKivRecordComparison(int32_t columnCount, int64_t expectedRows);
  TKivRecordComparison(const TKivRecordComparison&) = delete;
  TKivRecordComparison& operator=(const TKivRecordComparison&) = delete;

  int32_t SlotCount() const { return static_cast<int32_t>(slots_.size()); }
  uint32_t Slot(int32_t i) const { return slots_[static_cast<size_t>(i)]; }
  // Outside 0 .. SlotCount()-1 fails with 11661.
  void SetSlot(int32_t itemNo, uint32_t hash);
  // Combined hash of the slots as they stand now.
  uint32_t ComputeHash();
  uint32_t CurrentHash() const { return currentHash_; }
  // Computes the combined hash; true (and the row is kept) unless a kept
  // row with that hash equals `values` (count values, in the same order for
  // every row of a run).
  bool IsNewRow(const TKivVariant* values, size_t count);
  // Combined hashes seen (one key per hash, however many rows share it).
  const TKivHashArray& Seen() const { return seen_; }
  int64_t KeptRowCount() const { return keptRows_; }

 private:
  bool KeptRowEquals(int64_t at, const TKivVariant* values, size_t count) const;
  // Appends a row to the store; answers its offset.
  int64_t KeepRow(const TKivVariant* values, size_t count, int64_t previous);

  std::vector<uint32_t> slots_;
  uint32_t currentHash_ = 0;
  TKivHashArray seen_;  // payload: offset of the newest kept row with the hash
  std::vector<uint8_t> kept_;
  int64_t keptRows_ = 0;
};
