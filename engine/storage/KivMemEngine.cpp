// In-memory table storage; see KivMemEngine.h.
//
// Record manager reads (ReadRecord), s = the request's slot:
//
//   request state   next (1)                      prior (2)                  current (0)
//   at beginning    s := LowSlot, found           1                          3
//   at end          2                             s := HighSlot, found       3
//   positioned      2 if s >= Capacity - 1; else  1 if s < 1; else the       found unless s is
//                   the next live slot, or 2      previous live slot, or 1   outside Low..High
//                   past HighSlot                 below LowSlot              or deleted (3)
//
// An empty table answers 2 to everything. A found record is unpacked into
// the request's buffer; its ID becomes (s, 0) and the flag that was
// set is cleared.
#include "storage/KivMemEngine.h"

#include <algorithm>
#include <atomic>

#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "storage/KivPage.h"

namespace {

constexpr std::array<uint8_t, 256> MakeLiveCount() {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    int zeros = 0;
    for (int k = 0; k < 8; ++k) zeros += ((b >> k) & 1) == 0 ? 1 : 0;
    table[static_cast<size_t>(b)] = static_cast<uint8_t>(zeros);
  }
  return table;
}

size_t BitmapBytes(int32_t capacity) {
  return (static_cast<size_t>(capacity) + 7) / 8;
}

// Puts a cursor's buffer pointer back on every exit path.
class TKivBufferSwap {
 public:
  TKivBufferSwap(TKivCursor& cursor, uint8_t* temporary)
      : cursor_(cursor), saved_(cursor.CurrentBuffer) {
    cursor.CurrentBuffer = temporary;
  }
  ~TKivBufferSwap() { cursor_.CurrentBuffer = saved_; }
  TKivBufferSwap(const TKivBufferSwap&) = delete;
  TKivBufferSwap& operator=(const TKivBufferSwap&) = delete;

 private:
  TKivCursor& cursor_;
  uint8_t* saved_;
};

}  // namespace

const std::array<uint8_t, 256> TKivMemoryRecordManager::kLiveCount = MakeLiveCount();

namespace {
constexpr int32_t kMinChunkShift = 6;   // 64 slots
constexpr int32_t kMaxChunkShift = 12;  // 4096 slots
// The most a table's first block takes before its records are known.
constexpr size_t kFirstBlockBytes = 64 * 1024;
// A chunk smaller than this keeps its garbage until it needs room.
constexpr size_t kMinCompactedBytes = 4096;
// The most bytes the live records of one chunk may take, so that its block
// (live records, less than half as much garbage, one more record) stays
// addressable by 32-bit offsets.
constexpr size_t kMaxChunkLiveBytes = size_t{1} << 30;

// A number no storage of any record manager had before, so that a kept
// place names the storage it was taken from and no other.
uint32_t NextGeneration() {
  static std::atomic<uint32_t> last{0};
  uint32_t next = last.fetch_add(1, std::memory_order_relaxed) + 1;
  return next != 0 ? next : last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The packer for a table's records: its text fields packed when the table
// has its definitions (a test's record manager may come without).
TKivRecordPacker PackerFor(const TKivMemoryTableData* table, int32_t recordSize) {
  if (recordSize <= 0) KivRaise(10011, KivMsg::kInvalidRecordSize);
  const TKivBaseFieldManager* fieldManager = table != nullptr ? table->FieldManager() : nullptr;
  if (fieldManager == nullptr) return TKivRecordPacker(recordSize);
  return TKivRecordPacker(fieldManager->FieldDefs(), recordSize);
}
}  // namespace

namespace {

// Makes block hold at least `needed` bytes, doubling its size when it must
// grow by less than that.
void GrowAtLeast(TKivMemBlock& block, size_t needed, bool zeroGrowth) {
  const size_t current = block.size();
  if (current >= needed) return;
  block.Resize(std::max(needed, current * 2), zeroGrowth);
}

}  // namespace

// --- record manager ---------------------------------------------------------------

TKivMemoryRecordManager::TKivMemoryRecordManager(TKivMemoryTableData* table, int32_t recordSize,
                                                 int32_t allocBy)
    : table_(table),
      recordSize_(recordSize),
      allocBy_(allocBy),
      chunkShift_(kMinChunkShift),
      packer_(PackerFor(table, recordSize)),
      generation_(NextGeneration()) {
  KIV_ASSERT(allocBy > 0);
  // A chunk about as large as one growth step, within 64 and 4096 slots:
  // small steps do not make a block per record, large ones do not claim
  // their whole step at once.
  while (chunkShift_ < kMaxChunkShift && (int32_t{1} << chunkShift_) < allocBy) ++chunkShift_;
  // Offsets inside a chunk are 32-bit: a chunk of huge records takes fewer
  // slots (its garbage and the record being added come on top).
  while (chunkShift_ > 0 && (packer_.MaxPackedSize() << chunkShift_) > kMaxChunkLiveBytes)
    --chunkShift_;
  const TKivBaseFieldManager* fieldManager = table != nullptr ? table->FieldManager() : nullptr;
  if (fieldManager == nullptr) return;
  const TKivFieldDefs& fields = fieldManager->FieldDefs();
  for (int32_t f = 0; f < fields.Count(); ++f) {
    const TKivFieldDef& field = *fields.GetFieldDef(f);
    if (KivHasFieldOrdinal(field.DataType()) && field.Offset() + field.DataSize() <= recordSize)
      zoneColumns_.push_back(
          TZoneColumn{f, field.Offset(), packer_.StoredOffset(field.Offset()), field.DataType()});
  }
}

namespace {

// The low and high ordinal of a zone; false for no zone.
bool ReadZone(const uint8_t* zone, int64_t& low, int64_t& high) {
  if (zone == nullptr) return false;
  std::memcpy(&low, zone, 8);
  std::memcpy(&high, zone + 8, 8);
  return true;
}

}  // namespace

void TKivMemoryRecordManager::GrowZones(int32_t capacity) {
  if (zoneColumns_.empty()) return;
  const int32_t blocks = (capacity + kZoneSlots - 1) / kZoneSlots;
  if (blocks <= zoneBlocks_) return;
  const int32_t groups = (blocks + kZoneGroupBlocks - 1) / kZoneGroupBlocks;
  // Both arrays are grown before either count moves: a failure leaves the
  // zones as they were.
  GrowAtLeast(zones_, static_cast<size_t>(blocks) * zoneColumns_.size() * 16, false);
  GrowAtLeast(groupZones_, static_cast<size_t>(groups) * zoneColumns_.size() * 16, false);
  constexpr int64_t kEmptyLow = std::numeric_limits<int64_t>::max();
  constexpr int64_t kEmptyHigh = std::numeric_limits<int64_t>::min();
  auto empty = [&](uint8_t* zone) {
    std::memcpy(zone, &kEmptyLow, 8);
    std::memcpy(zone + 8, &kEmptyHigh, 8);
  };
  for (int32_t b = zoneBlocks_; b < blocks; ++b)
    for (size_t c = 0; c < zoneColumns_.size(); ++c) empty(ZoneAt(b, c));
  for (int32_t g = zoneGroups_; g < groups; ++g)
    for (size_t c = 0; c < zoneColumns_.size(); ++c) empty(GroupZoneAt(g, c));
  zoneBlocks_ = blocks;
  zoneGroups_ = groups;
}

void TKivMemoryRecordManager::WidenZones(int32_t slot, const uint8_t* record) {
  const int32_t block = slot / kZoneSlots;
  KIV_ASSERT(block < zoneBlocks_ || zoneColumns_.empty());
  const int32_t group = block / kZoneGroupBlocks;
  for (size_t c = 0; c < zoneColumns_.size(); ++c) {
    const TZoneColumn& column = zoneColumns_[c];
    if (IsNullFlagSet(column.FieldNo, record)) continue;
    int64_t value;
    const bool ordered = KivFieldOrdinal(column.DataType, record + column.Offset, value);
    for (uint8_t* zone : {ZoneAt(block, c), GroupZoneAt(group, c)}) {
      int64_t low;
      int64_t high;
      if (ordered) {
        std::memcpy(&low, zone, 8);
        std::memcpy(&high, zone + 8, 8);
        low = std::min(low, value);
        high = std::max(high, value);
      } else {
        // A NaN has no ordinal: no bound may pass over this block.
        low = std::numeric_limits<int64_t>::min();
        high = std::numeric_limits<int64_t>::max();
      }
      std::memcpy(zone, &low, 8);
      std::memcpy(zone + 8, &high, 8);
    }
  }
}

const uint8_t* TKivMemoryRecordManager::FieldZone(const uint8_t* zones, int32_t fieldNo) const {
  for (size_t c = 0; c < zoneColumns_.size(); ++c)
    if (zoneColumns_[c].FieldNo == fieldNo) return zones + c * 16;
  return nullptr;
}

bool TKivMemoryRecordManager::GroupZoneOf(int32_t group, int32_t fieldNo, int64_t& low,
                                          int64_t& high) const {
  if (group < 0 || group >= zoneGroups_) return false;
  return ReadZone(FieldZone(GroupZoneAt(group, 0), fieldNo), low, high);
}

bool TKivMemoryRecordManager::ZoneOf(int32_t block, int32_t fieldNo, int64_t& low,
                                     int64_t& high) const {
  if (block < 0 || block >= zoneBlocks_) return false;
  return ReadZone(FieldZone(ZoneAt(block, 0), fieldNo), low, high);
}

void TKivMemoryRecordManager::RaiseOutOfRange(int32_t slot, int32_t itemNo) const {
  KivRaiseFmt(11642, KivMsg::kRecordIDOutOfRange, {slot, itemNo, table_->TableName()});
}

bool TKivMemoryRecordManager::IsSlotDeleted(int32_t slot) const {
  if (slot < 0 || slot >= capacity_) RaiseOutOfRange(slot, 0);
  return ((bitmap_.data()[slot / 8] >> (slot % 8)) & 1) != 0;
}

TKivRecordID TKivMemoryRecordManager::IDOf(int32_t slot) const {
  if (slot < 0 || slot >= capacity_) RaiseOutOfRange(slot, 0);
  uint16_t item;
  std::memcpy(&item, items_.data() + static_cast<size_t>(slot) * sizeof item, sizeof item);
  return TKivRecordID{slot, item};
}

void TKivMemoryRecordManager::CheckNotReplaced(TKivRecordID recordID) const {
  const int32_t slot = recordID.PageNo;
  if (GetRecordCount() == 0 || slot < lowSlot_ || slot > highSlot_ || IsSlotDeleted(slot)) return;
  if (IDOf(slot).ItemNo != recordID.ItemNo)
    KivRaiseFmt(11645, KivMsg::kStaleRecordID,
                {slot, static_cast<int>(recordID.ItemNo), table_->TableName()});
}

void TKivMemoryRecordManager::SetDeleted(int32_t slot, bool deleted) {
  uint8_t& byte = bitmap_.data()[slot / 8];
  const auto bit = static_cast<uint8_t>(1u << (slot % 8));
  byte = deleted ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
}

void TKivMemoryRecordManager::StoreRecord(int32_t s, const uint8_t* record, bool replacing) {
  const size_t c = static_cast<size_t>(s) >> chunkShift_;
  if (c >= chunks_.size()) chunks_.resize(c + 1);
  const size_t bytes = packer_.PackedSize(record);
  if (replacing && holds_ == 0) {
    uint8_t* stored = SlotAt(s);
    const size_t old = packer_.SizeOfPacked(stored);
    if (bytes <= old) {
      packer_.Pack(record, stored);
      chunks_[c].Garbage += old - bytes;
      KeepGarbageDown(c);
      return;
    }
  }
  MakeRoom(c, bytes);
  TChunk& chunk = chunks_[c];
  // Measured after MakeRoom, which may have moved it.
  const size_t replaced = replacing ? packer_.SizeOfPacked(SlotAt(s)) : 0;
  packer_.Pack(record, chunk.Bytes.data() + chunk.Used);
  SetOffset(s, static_cast<uint32_t>(chunk.Used));
  chunk.Used += bytes;
  chunk.Garbage += replaced;
  // A chunk whose last slot is filled takes no new records: its block is
  // cut to what it holds.
  const bool lastSlot = ((s + 1) & (ChunkSlots() - 1)) == 0;
  if (lastSlot && !replacing && chunk.Bytes.size() > chunk.Used + chunk.Used / 16) {
    try {
      chunk.Bytes.Resize(chunk.Used, false);
    } catch (...) {
      // Cutting is only a saving.
    }
  }
}

void TKivMemoryRecordManager::PrepareUpdate(const uint8_t* buffer, TKivRecordID recordID) {
  if (!IsRecordValid(recordID, 0)) return;
  const int32_t slot = recordID.PageNo;
  const size_t bytes = packer_.PackedSize(buffer);
  // Held records are never overwritten: the update goes after the last.
  if (holds_ > 0 || bytes > packer_.SizeOfPacked(SlotAt(slot)))
    MakeRoom(static_cast<size_t>(slot) >> chunkShift_, bytes);
}

void TKivMemoryRecordManager::Compact(size_t c, size_t room) {
  TChunk& chunk = chunks_[c];
  const size_t live = chunk.Used - chunk.Garbage;
  TKivMemBlock fresh(std::max<size_t>(live + room, 1));
  size_t used = 0;
  const int32_t first = std::max(static_cast<int32_t>(c << chunkShift_), lowSlot_);
  const int32_t last = std::min(static_cast<int32_t>(((c + 1) << chunkShift_) - 1), highSlot_);
  if (GetRecordCount() > 0) {
    for (int32_t s = first; s <= last; ++s) {
      if (IsSlotDeleted(s)) continue;
      const uint8_t* record = SlotAt(s);
      const size_t size = packer_.SizeOfPacked(record);
      std::memcpy(fresh.data() + used, record, size);
      SetOffset(s, static_cast<uint32_t>(used));
      used += size;
    }
  }
  KIV_ASSERT(used == live);
  chunk.Bytes = std::move(fresh);
  chunk.Used = used;
  chunk.Garbage = 0;
}

void TKivMemoryRecordManager::KeepGarbageDown(size_t c) {
  const TChunk& chunk = chunks_[c];
  if (holds_ > 0 || chunk.Garbage * 3 < chunk.Used * 2 || chunk.Used < kMinCompactedBytes) return;
  try {
    Compact(c, 0);
  } catch (...) {
    // Only a saving: the chunk stays as it was.
  }
}

void TKivMemoryRecordManager::MakeRoom(size_t c, size_t bytes) {
  TChunk& chunk = chunks_[c];
  if (chunk.Bytes && chunk.Used + bytes <= chunk.Bytes.size()) return;
  if (holds_ == 0 && chunk.Garbage > 0 && chunk.Garbage * 3 >= chunk.Used) {
    // The live records into a block of their own, with room to spare.
    const size_t live = chunk.Used - chunk.Garbage;
    Compact(c, bytes + (live + bytes) / 2);
    return;
  }
  // A block grows by half. The first block of a chunk is sized like the
  // chunk before it, which the same kind of rows filled; the table's first
  // has room for a few records like this one, within kFirstBlockBytes.
  size_t size = chunk.Bytes.size() + chunk.Bytes.size() / 2;
  if (!chunk.Bytes) {
    if (c > 0 && chunks_[c - 1].Used > chunks_[c - 1].Garbage)
      size = chunks_[c - 1].Used - chunks_[c - 1].Garbage;
    else
      size = std::min(bytes * 16, kFirstBlockBytes);
  }
  size = std::max(size, chunk.Used + bytes);
  KIV_ASSERT(chunk.Used + bytes <= std::numeric_limits<uint32_t>::max());
  size = std::min<size_t>(size, std::numeric_limits<uint32_t>::max());
  if (chunk.Bytes)
    chunk.Bytes.Resize(size, false);
  else
    chunk.Bytes = TKivMemBlock(size);
}

void TKivMemoryRecordManager::TidyChunk(size_t c) {
  if (holds_ > 0) return;
  if (chunks_[c].Used > 0 && chunks_[c].Garbage == chunks_[c].Used)
    chunks_[c] = TChunk();
  else
    KeepGarbageDown(c);
}

void TKivMemoryRecordManager::Discard(int32_t s) {
  const size_t c = static_cast<size_t>(s) >> chunkShift_;
  chunks_[c].Garbage += packer_.SizeOfPacked(SlotAt(s));
  TidyChunk(c);
}

void TKivMemoryRecordManager::Release() {
  KIV_ASSERT(holds_ > 0);
  if (holds_ == 0 || --holds_ > 0) return;
  for (size_t c = 0; c < chunks_.size(); ++c) TidyChunk(c);
}

uint64_t TKivMemoryRecordManager::KeptAt(TKivRecordID recordID) const {
  return (uint64_t{generation_} << 32) | OffsetOf(recordID.PageNo);
}

const uint8_t* TKivMemoryRecordManager::KeptBytes(int32_t s, uint64_t kept) const {
  if (static_cast<uint32_t>(kept >> 32) != generation_ || s < 0 || s >= capacity_) return nullptr;
  const size_t c = static_cast<size_t>(s) >> chunkShift_;
  const auto offset = static_cast<uint32_t>(kept);
  if (c >= chunks_.size() || offset >= chunks_[c].Used) return nullptr;
  return chunks_[c].Bytes.data() + offset;
}

bool TKivMemoryRecordManager::PutBack(const uint8_t* buffer, TKivRecordID recordID, uint64_t kept) {
  const int32_t slot = recordID.PageNo;
  if (!IsRecordValid(recordID, 0)) return false;
  const uint8_t* bytes = KeptBytes(slot, kept);
  if (bytes == nullptr) return false;
  TChunk& chunk = chunks_[static_cast<size_t>(slot) >> chunkShift_];
  chunk.Garbage += packer_.SizeOfPacked(SlotAt(slot));
  chunk.Garbage -= packer_.SizeOfPacked(bytes);
  SetOffset(slot, static_cast<uint32_t>(kept));
  WidenZones(slot, buffer);
  return true;
}

size_t TKivMemoryRecordManager::StoredBytes() const {
  size_t bytes = 0;
  for (const TChunk& chunk : chunks_) bytes += chunk.Used;
  return bytes;
}

size_t TKivMemoryRecordManager::GarbageBytes() const {
  size_t bytes = 0;
  for (const TChunk& chunk : chunks_) bytes += chunk.Garbage;
  return bytes;
}

namespace {
TKivMemBlock CopyOf(const TKivMemBlock& block) {
  if (!block) return TKivMemBlock();
  TKivMemBlock copy(block.size());
  std::memcpy(copy.data(), block.data(), block.size());
  return copy;
}
}  // namespace

std::unique_ptr<TKivMemoryRecordManager> TKivMemoryRecordManager::Clone() const {
  auto copy = std::make_unique<TKivMemoryRecordManager>(table_, recordSize_, allocBy_);
  copy->chunkShift_ = chunkShift_;
  copy->zoneColumns_ = zoneColumns_;
  copy->chunks_.reserve(chunks_.size());
  for (const TChunk& chunk : chunks_) {
    TChunk& copied = copy->chunks_.emplace_back();
    if (chunk.Bytes) {
      // The used bytes only: a chunk still filling keeps room it may never
      // need.
      copied.Bytes = TKivMemBlock(std::max<size_t>(chunk.Used, 1));
      std::memcpy(copied.Bytes.data(), chunk.Bytes.data(), chunk.Used);
    }
    copied.Used = chunk.Used;
    copied.Garbage = chunk.Garbage;
  }
  copy->offsets_ = CopyOf(offsets_);
  copy->bitmap_ = CopyOf(bitmap_);
  copy->items_ = CopyOf(items_);
  copy->zones_ = CopyOf(zones_);
  copy->zoneBlocks_ = zoneBlocks_;
  copy->groupZones_ = CopyOf(groupZones_);
  copy->zoneGroups_ = zoneGroups_;
  copy->capacity_ = capacity_;
  copy->lowSlot_ = lowSlot_;
  copy->highSlot_ = highSlot_;
  copy->noHoles_ = noHoles_;
  copy->nextItemNo_ = nextItemNo_;
  copy->recordCount_.store(GetRecordCount(), std::memory_order_relaxed);
  return copy;
}

void TKivMemoryRecordManager::Reset() {
  chunks_.clear();
  offsets_.Reset();
  generation_ = NextGeneration();
  bitmap_.Reset();
  items_.Reset();
  zones_.Reset();
  zoneBlocks_ = 0;
  groupZones_.Reset();
  zoneGroups_ = 0;
  capacity_ = 0;
  lowSlot_ = 0;
  highSlot_ = 0;
  recordCount_.store(0, std::memory_order_relaxed);
}

void TKivMemoryRecordManager::GrowCapacity(int32_t capacity) {
  // Capacity grows by AllocBy, but the blocks behind it grow at least
  // geometrically: growing them by a fixed step would copy the whole
  // array every AllocBy inserts and make inserting quadratic in the
  // table size. If one cannot follow, Capacity stays and what grew is
  // merely unused room.
  GrowAtLeast(bitmap_, BitmapBytes(capacity), true);
  GrowAtLeast(items_, static_cast<size_t>(capacity) * sizeof(uint16_t), false);
  GrowAtLeast(offsets_, static_cast<size_t>(capacity) * sizeof(uint32_t), false);
  GrowZones(capacity);
  capacity_ = capacity;
}

bool TKivMemoryRecordManager::InsertRecord(const uint8_t* buffer, TKivRecordID& recordID,
                                           TKivSessionID /*session*/) {
  try {
    const int64_t count = GetRecordCount();
    const int32_t slot = count > 0 ? highSlot_ + 1 : 0;
    if (slot >= capacity_) {
      const int64_t grown = static_cast<int64_t>(capacity_) + allocBy_;
      if (grown > std::numeric_limits<int32_t>::max()) return false;
      GrowCapacity(static_cast<int32_t>(grown));
    }
    StoreRecord(slot, buffer, false);
    SetDeleted(slot, false);
    WidenZones(slot, buffer);
    const uint16_t item = nextItemNo_;
    nextItemNo_ = item == UINT16_MAX ? 1 : static_cast<uint16_t>(item + 1);
    std::memcpy(items_.data() + static_cast<size_t>(slot) * sizeof item, &item, sizeof item);
    if (count == 0) {
      lowSlot_ = highSlot_ = slot;
    } else {
      if (slot < lowSlot_) lowSlot_ = slot;
      if (slot > highSlot_) highSlot_ = slot;
    }
    recordCount_.store(count + 1, std::memory_order_relaxed);
    recordID = TKivRecordID{slot, item};
    return true;
  } catch (const EKivException&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool TKivMemoryRecordManager::RestoreRecord(const uint8_t* buffer, TKivRecordID recordID,
                                            uint64_t kept) {
  try {
    const int64_t count = GetRecordCount();
    const int32_t slot = recordID.PageNo;
    if (slot < 0) return false;
    // Slots above HighSlot are free whatever their bits say (a grown bitmap
    // starts clear): the first record put back into an emptied table need
    // not be its highest.
    if (count > 0 && slot <= highSlot_ && !IsSlotDeleted(slot)) return false;
    if (slot >= capacity_) {
      // The table lost its last record since (its arrays were released).
      const int64_t grown = std::max<int64_t>(static_cast<int64_t>(capacity_) + allocBy_, slot + 1);
      if (grown > std::numeric_limits<int32_t>::max()) return false;
      GrowCapacity(static_cast<int32_t>(grown));
    }
    if (const uint8_t* bytes = KeptBytes(slot, kept)) {
      // Still where it was deleted from: the slot points at it again.
      chunks_[static_cast<size_t>(slot) >> chunkShift_].Garbage -= packer_.SizeOfPacked(bytes);
      SetOffset(slot, static_cast<uint32_t>(kept));
    } else {
      StoreRecord(slot, buffer, false);
    }
    // Slots above the highest live one count as free whatever their bits
    // say; the restored slot brings those below it into LowSlot..HighSlot.
    for (int32_t s = count > 0 ? highSlot_ + 1 : 0; s < slot; ++s) SetDeleted(s, true);
    SetDeleted(slot, false);
    WidenZones(slot, buffer);
    const uint16_t item = recordID.ItemNo;
    std::memcpy(items_.data() + static_cast<size_t>(slot) * sizeof item, &item, sizeof item);
    if (count == 0) {
      lowSlot_ = highSlot_ = slot;
    } else {
      lowSlot_ = std::min(lowSlot_, slot);
      highSlot_ = std::max(highSlot_, slot);
    }
    // Slots below the restored one may be free: no claim that there are none.
    noHoles_ = 0;
    recordCount_.store(count + 1, std::memory_order_relaxed);
    return true;
  } catch (const EKivException&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool TKivMemoryRecordManager::UpdateRecord(const uint8_t* buffer, TKivRecordID recordID,
                                           TKivSessionID /*session*/) {
  const int32_t slot = recordID.PageNo;
  // A deleted slot is refused too: writing it would change nothing visible.
  if (GetRecordCount() == 0 || slot < lowSlot_ || slot > highSlot_ || IsSlotDeleted(slot))
    return false;
  CheckNotReplaced(recordID);
  try {
    StoreRecord(slot, buffer, true);
  } catch (const EKivException&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  WidenZones(slot, buffer);
  return true;
}

bool TKivMemoryRecordManager::DeleteRecord(TKivRecordID recordID, TKivSessionID /*session*/) {
  const int64_t count = GetRecordCount();
  const int32_t slot = recordID.PageNo;
  if (count == 0 || slot < lowSlot_ || slot > highSlot_ || IsSlotDeleted(slot)) return false;
  CheckNotReplaced(recordID);
  noHoles_ = 0;
  if (count == 1) {
    Reset();
    return true;
  }
  recordCount_.store(count - 1, std::memory_order_relaxed);
  SetDeleted(slot, true);
  Discard(slot);
  if (slot == lowSlot_)
    while (IsSlotDeleted(lowSlot_)) ++lowSlot_;
  if (slot == highSlot_)
    while (IsSlotDeleted(highSlot_)) --highSlot_;
  return true;
}

bool TKivMemoryRecordManager::IsRecordValid(TKivRecordID recordID,
                                            TKivSessionID /*session*/) const {
  const int32_t slot = recordID.PageNo;
  return GetRecordCount() > 0 && slot >= lowSlot_ && slot <= highSlot_ && !IsSlotDeleted(slot);
}

void TKivMemoryRecordManager::ReadRecord(TKivNavigationRequest& request) {
  if (GetRecordCount() == 0) {
    request.Result = nrEnd;
    return;
  }
  int32_t s = request.RecordID.PageNo;
  if (request.AtBeginning) {
    if (request.Mode != nmNext) {
      request.Result = request.Mode == nmPrior ? nrBeginning : nrError;
      return;
    }
    s = lowSlot_;
    request.AtBeginning = false;
  } else if (request.AtEnd) {
    if (request.Mode != nmPrior) {
      request.Result = request.Mode == nmNext ? nrEnd : nrError;
      return;
    }
    s = highSlot_;
    request.AtEnd = false;
  } else if (s < 0) {
    // Positions come from reads (never negative); this one came from a
    // corrupt bookmark or record ID, and stepping from it would read
    // before the slot array.
    RaiseOutOfRange(s, request.RecordID.ItemNo);
  } else if (request.Mode == nmNext) {
    if (s >= capacity_ - 1) {
      request.Result = nrEnd;
      return;
    }
    do {
      ++s;
    } while (s <= highSlot_ && IsSlotDeleted(s));
    if (s > highSlot_) {
      request.Result = nrEnd;
      return;
    }
  } else if (request.Mode == nmPrior) {
    if (s < 1) {
      request.Result = nrBeginning;
      return;
    }
    if (s > highSlot_ + 1) s = highSlot_ + 1;
    do {
      --s;
    } while (s >= lowSlot_ && IsSlotDeleted(s));
    if (s < lowSlot_) {
      request.Result = nrBeginning;
      return;
    }
  } else if (s < lowSlot_ || s > highSlot_ || IsSlotDeleted(s)) {
    request.Result = nrError;
    return;
  }
  if (request.Buffer == nullptr) KivRaise(10019, KivMsg::kErrorRetrievingRecord);
  packer_.Unpack(SlotAt(s), request.Buffer);
  request.RecordID = IDOf(s);
  request.Result = nrFound;
}

void TKivMemoryRecordManager::ReadNextWithin(TKivNavigationRequest& request,
                                             const TKivFieldBounds& bounds) {
  KIV_ASSERT(request.Mode == nmNext);
  // The bounds on fields with zones, as (zone column, bound); the others
  // are left to the caller's evaluation.
  constexpr size_t kMaxUsed = 8;
  std::array<std::pair<size_t, const TKivFieldBound*>, kMaxUsed> used{};
  size_t usedCount = 0;
  for (const TKivFieldBound& bound : bounds) {
    for (size_t c = 0; c < zoneColumns_.size() && usedCount < kMaxUsed; ++c)
      if (zoneColumns_[c].FieldNo == bound.FieldNo) used[usedCount++] = {c, &bound};
  }
  if (usedCount == 0 || GetRecordCount() == 0 || request.AtEnd) {
    ReadRecord(request);
    return;
  }
  int32_t s;
  if (request.AtBeginning) {
    s = lowSlot_;
    request.AtBeginning = false;
  } else {
    s = request.RecordID.PageNo;
    if (s < 0) RaiseOutOfRange(s, request.RecordID.ItemNo);
    if (s >= capacity_ - 1) {
      request.Result = nrEnd;
      return;
    }
    ++s;
  }
  if (request.Buffer == nullptr) KivRaise(10019, KivMsg::kErrorRetrievingRecord);

  auto zonesMayPass = [&](auto zoneAt) {
    for (size_t u = 0; u < usedCount; ++u) {
      const uint8_t* zone = zoneAt(used[u].first);
      int64_t low;
      int64_t high;
      std::memcpy(&low, zone, 8);
      std::memcpy(&high, zone + 8, 8);
      if (high < used[u].second->Low || low > used[u].second->High) return false;
    }
    return true;
  };
  auto blockMayPass = [&](int32_t block) {
    return zonesMayPass([&](size_t c) { return ZoneAt(block, c); });
  };
  auto groupMayPass = [&](int32_t group) {
    return zonesMayPass([&](size_t c) { return GroupZoneAt(group, c); });
  };
  int32_t groupPassed = -1;  // the last group whose zones let the scan in
  auto recordMayPass = [&](const uint8_t* record) {
    for (size_t u = 0; u < usedCount; ++u) {
      const TZoneColumn& column = zoneColumns_[used[u].first];
      if (IsNullFlagSet(column.FieldNo, record)) return false;
      int64_t value;
      if (!KivFieldOrdinal(column.DataType, record + column.StoredOffset, value)) continue;
      if (value < used[u].second->Low || value > used[u].second->High) return false;
    }
    return true;
  };
  while (s <= highSlot_) {
    const int32_t block = s / kZoneSlots;
    const int32_t group = block / kZoneGroupBlocks;
    if (group != groupPassed) {
      if (!groupMayPass(group)) {
        s = (group + 1) * kZoneGroupBlocks * kZoneSlots;
        continue;
      }
      groupPassed = group;
    }
    if (!blockMayPass(block)) {
      s = (block + 1) * kZoneSlots;
      continue;
    }
    const int32_t blockEnd = std::min(highSlot_, (block + 1) * kZoneSlots - 1);
    for (; s <= blockEnd; ++s) {
      if (IsSlotDeleted(s)) continue;
      const uint8_t* record = SlotAt(s);
      if (!recordMayPass(record)) continue;
      packer_.Unpack(record, request.Buffer);
      request.RecordID = IDOf(s);
      request.Result = nrFound;
      return;
    }
  }
  request.Result = nrEnd;
}

int64_t TKivMemoryRecordManager::PhysicalRecNo(int32_t slot) const {
  if (slot < 0 || slot >= capacity_) return -1;
  if (noHoles_ != 0) return static_cast<int64_t>(slot) + 1;
  const uint8_t* bytes = bitmap_.data();
  int64_t live = 0;
  const int32_t wholeBytes = slot / 8;
  for (int32_t i = 0; i < wholeBytes; ++i) live += kLiveCount[bytes[i]];
  for (int32_t bit = 0; bit <= slot % 8; ++bit) live += ((bytes[wholeBytes] >> bit) & 1) == 0;
  return live;
}

int32_t TKivMemoryRecordManager::SlotOfRecNo(int64_t n) const {
  KIV_ASSERT(n >= 1);
  if (noHoles_ != 0) {
    if (n > capacity_) KivRaiseFmt(10457, KivMsg::kInvalidBitNo, {n - 1, capacity_});
    return static_cast<int32_t>(n - 1);
  }
  const uint8_t* bytes = bitmap_.data();
  const auto byteCount = static_cast<int32_t>(BitmapBytes(capacity_));
  int64_t seen = 0;
  for (int32_t i = 0; i < byteCount; ++i) {
    if (seen + kLiveCount[bytes[i]] < n) {
      seen += kLiveCount[bytes[i]];
      continue;
    }
    for (int32_t bit = 0; bit < 8; ++bit) {
      if (((bytes[i] >> bit) & 1) == 0 && ++seen == n) {
        const int32_t slot = i * 8 + bit;
        if (slot >= capacity_) KivRaiseFmt(10457, KivMsg::kInvalidBitNo, {slot, capacity_});
        return slot;
      }
    }
  }
  KivRaiseFmt(10457, KivMsg::kInvalidBitNo, {byteCount * 8, capacity_});
}

// --- table data -------------------------------------------------------------------

TKivMemoryTableData::TKivMemoryTableData(TKivDatabaseData* database, int32_t allocBy)
    : TKivTableData(database),
      allocBy_(allocBy > 0 ? allocBy : 1),
      pageManager_(std::make_unique<TKivMemoryPageManager>()) {
  isInMemory_ = true;
  isTemporary_ = false;
}

TKivMemoryTableData::~TKivMemoryTableData() {
  // Give every index page back before the page store goes; a destructor
  // has no one to report a failure to.
  try {
    if (HasIndexes()) {
      TKivWriteLockGuard guard(lock_);
      TKivTableData::EmptyIndexes(-2);
      CommitIndexPages(-2);
    }
  } catch (...) {
  }
  recordManager_.reset();
  indexManager_.reset();
  try {
    pageManager_->Release();
  } catch (...) {
  }
}

TKivMemoryRecordManager* TKivMemoryTableData::MemoryRecordManager() const {
  return static_cast<TKivMemoryRecordManager*>(recordManager_.get());
}

TKivMemoryRecordManager& TKivMemoryTableData::RequireRecordManager(int32_t nativeError) const {
  if (recordManager_ == nullptr) KivRaise(nativeError, KivMsg::kNilPointer);
  return *MemoryRecordManager();
}

TKivPageManager* TKivMemoryTableData::GetPageManager() {
  return pageManager_.get();
}

void TKivMemoryTableData::CreateRecordManager() {
  recordManager_.reset();
  recordManager_ = std::make_unique<TKivMemoryRecordManager>(this, RecordSize(), allocBy_);
}

void TKivMemoryTableData::CreateTable(TKivCursor& cursor, TKivFieldDefs& fieldDefs,
                                      TKivConstraintDefs& constraintDefs,
                                      TKivIndexDefs& indexDefs) {
  if (fieldDefs.Count() == 0) KivRaise(10025, KivMsg::kCreateTableNoFields);
  RunCreationSequence(cursor, fieldDefs, constraintDefs, indexDefs);
}

void TKivMemoryTableData::DropTable(TKivBaseSession* session, bool ignoreReferences, bool force) {
  // Destroys this object when the holder goes out of scope.
  std::unique_ptr<TKivTableData> self;
  {
    // The check for attached cursors and the unlisting under one hold of the
    // database lock (cursors attach under it): once unlisted without cursors,
    // no other thread can reach this table.
    TKivWriteLockGuard listGuard(database_->DatabaseLock());
    TKivTableData::DropTable(session, ignoreReferences, force);
    // Inside a transaction only its own session may drop, and a table older
    // than the transaction is kept aside whole to be listed again on undo:
    // it needs no image, whose taking would wait for this table's lock under
    // the database's. Only a table that stays listed (forced beside its
    // cursors) loses its indexes below and is imaged first.
    const bool unlisting = !force || AttachedCursorCount() == 0;
    if (unlisting) {
      database_->CheckTableChange(*this, session);
      self = database_->RemoveTableData(this);
    } else {
      database_->BeforeTableChange(*this, session);
    }
    if (self != nullptr && database_->KeepDroppedTable(self, session)) return;
  }
  if (self != nullptr) {
    // Freeing waits for the table's write lock (a statement may still read
    // it through a closed source cursor), which the caller's hold of the
    // database lock forbids: the database frees it after that hold ends.
    database_->HandOverDroppedTable(std::move(self));
    return;
  }
  const TKivSessionID sessionID = session != nullptr ? session->SessionID : -2;
  TKivWriteLockGuard guard(lock_);
  if (HasIndexes()) {
    TKivIndexDefs& defs = indexManager_->IndexDefs();
    while (defs.Count() > 0) DropIndexByID(defs.Get(0)->ObjectID, sessionID);
    CommitIndexPages(sessionID);
  }
}

void TKivMemoryTableData::EmptyTable(TKivCursor& cursor) {
  if (constraintManager_ != nullptr && constraintManager_->ConstraintDefs().HasForeignKeyActions())
    KivRaiseFmt(11494, KivMsg::kCannotEmptyReferencedTable, {TableName()});
  TKivWriteLockGuard guard(lock_);
  // Another session's transaction refuses before the indexes are emptied.
  database_->BeforeTableChange(*this, cursor.Session);
  TKivTableData::EmptyTable(cursor);
  RequireRecordManager(10009).Reset();
  if (HasIndexes()) CommitIndexPages(cursor.SessionID());
}

void TKivMemoryTableData::RenameTable(TKivCursor& cursor, std::string_view newName) {
  if (database_->FindTableByName(newName) != nullptr)
    KivRaiseFmt(11491, KivMsg::kCannotRenameToExisting, {TableName(), newName});
  database_->BeforeTableChange(*this, cursor.Session);
  TKivTableData::RenameTable(cursor, newName);
}

void TKivMemoryTableData::AttachCursor(TKivCursor& cursor) {
  // The name as the opening cursor spells it (the hash, hence the table,
  // is the same). No table lock: the caller holds the database's write
  // lock, and waiting here for a table that a running statement reads would
  // keep every other opener of the database waiting too.
  if (cursor.TableName != TableName()) SetTableName(cursor.TableName);
  TKivTableData::AttachCursor(cursor);
}

int TKivMemoryTableData::CompareRecordIDs(TKivRecordID a, TKivRecordID b) const {
  if (a.PageNo == b.PageNo) return 0;
  return a.PageNo > b.PageNo ? 1 : -1;
}

bool TKivMemoryTableData::InsertRecord(TKivCursor& cursor) {
  TKivWriteLockGuard guard(lock_);
  TKivMemoryRecordManager& records = RequireRecordManager(10010);
  if (cursor.CurrentBuffer == nullptr) KivRaise(10018, KivMsg::kNilPointer);
  database_->BeforeTableChange(*this, cursor.Session);
  const TKivSessionID session = cursor.SessionID();
  SetCurrentSession(session);
  const TKivRecordID savedID = cursor.RecordID();
  const bool savedBeginning = cursor.AtBeginning();
  const bool savedEnd = cursor.AtEnd();

  TKivRecordID newID;
  if (!records.InsertRecord(cursor.CurrentBuffer, newID, session)) return false;
  try {
    FinishInsert(cursor, newID, savedID, savedBeginning, savedEnd);
    if (cursor.StatementUndo != nullptr) cursor.StatementUndo->NoteInserted(newID);
  } catch (...) {
    // A failed insert leaves no record: its index keys are gone again (the
    // index manager takes back a partial set), so the slot is freed too.
    try {
      records.DeleteRecord(newID, session);
      if (HasIndexes()) CommitIndexPages(session);
    } catch (...) {
      // The first failure is the one to report.
    }
    cursor.SetPosition(savedID, savedBeginning, savedEnd);
    throw;
  }
  return true;
}

bool TKivMemoryTableData::DeleteRecord(TKivCursor& cursor) {
  TKivWriteLockGuard guard(lock_);
  TKivMemoryRecordManager& records = RequireRecordManager(10013);
  database_->BeforeTableChange(*this, cursor.Session);
  const TKivSessionID session = cursor.SessionID();
  SetCurrentSession(session);
  const TKivRecordID id = cursor.RecordID();
  const bool savedBeginning = cursor.AtBeginning();
  const bool savedEnd = cursor.AtEnd();
  // Before the index keys of whatever the slot holds now are touched.
  records.CheckNotReplaced(id);

  // Where the cursor stands afterwards: the next record in its order, or
  // the prior one when the deleted record is its last.
  TKivMemBlock temporary(static_cast<size_t>(RecordSize()));
  bool haveLanding = false;
  TKivRecordID landing;
  {
    TKivBufferSwap swap(cursor, temporary.data());
    if (GetRecord(cursor, nmNext) == nrFound) {
      haveLanding = true;
      landing = cursor.RecordID();
    } else {
      cursor.SetPosition(id, savedBeginning, savedEnd);
      if (GetRecord(cursor, nmPrior) == nrFound) {
        haveLanding = true;
        landing = cursor.RecordID();
      }
    }
    cursor.SetPosition(id, savedBeginning, savedEnd);
  }

  if (cursor.StatementUndo != nullptr && records.IsRecordValid(id, session)) {
    TKivStatementUndo& undo = *cursor.StatementUndo;
    records.CopyRecord(
        id, undo.NoteImageRoom(TKivStatementUndo::ukDeleted, id, static_cast<size_t>(RecordSize()),
                               KeepForUndo(undo, id)));
  }
  if (HasIndexes()) DeleteIndexKeysOf(cursor, id, temporary.data());
  if (!records.DeleteRecord(id, session)) return false;
  if (cursor.MatchList().Active()) cursor.MatchList().Remove(id);
  if (haveLanding && GetRecordCount(cursor) > 0)
    cursor.SetPosition(landing, false, false);
  else
    cursor.SetToBeginning();
  if (HasIndexes()) CommitIndexPages(session);
  return true;
}

bool TKivMemoryTableData::UpdateRecord(TKivCursor& cursor) {
  TKivWriteLockGuard guard(lock_);
  TKivMemoryRecordManager& records = RequireRecordManager(10014);
  if (cursor.CurrentBuffer == nullptr) KivRaise(10017, KivMsg::kNilPointer);
  database_->BeforeTableChange(*this, cursor.Session);
  const TKivSessionID session = cursor.SessionID();
  SetCurrentSession(session);
  const TKivRecordID id = cursor.RecordID();
  records.CheckNotReplaced(id);
  // Noted before any of the change: taking back a change that failed
  // writes the same bytes again.
  if (cursor.StatementUndo != nullptr && records.IsRecordValid(id, session)) {
    TKivStatementUndo& undo = *cursor.StatementUndo;
    records.CopyRecord(
        id, undo.NoteImageRoom(TKivStatementUndo::ukUpdated, id, static_cast<size_t>(RecordSize()),
                               KeepForUndo(undo, id)));
  }
  records.PrepareUpdate(cursor.CurrentBuffer, id);
  if (HasIndexes()) UpdateIndexKeys(cursor);
  if (!records.UpdateRecord(cursor.CurrentBuffer, id, session)) return false;
  if (HasIndexes()) CommitIndexPages(session);
  TKivRecordBitmap& list = cursor.MatchList();
  if (list.Active() && !PassesCursorConditions(cursor)) {
    const int64_t at = list.IndexOf(id);
    if (at >= 0) {
      list.RemoveAt(at);
      if (at < list.Count())
        cursor.SetPosition(list.Get(at), false, false);
      else if (at > 0)
        cursor.SetPosition(list.Get(at - 1), false, false);
      else
        cursor.SetToBeginning();
    }
  }
  return true;
}

void TKivMemoryTableData::DeleteAllRecords(TKivCursor& cursor) {
  TKivWriteLockGuard guard(lock_);
  TKivMemoryRecordManager& records = RequireRecordManager(11312);
  database_->BeforeTableChange(*this, cursor.Session);
  const TKivSessionID session = cursor.SessionID();
  SetCurrentSession(session);
  const int64_t total = records.GetRecordCount();
  recordCountSnapshot_ = total;
  // A cursor with conditions whose list was never built would otherwise be
  // taken for one that sees every record.
  if (cursor.HasConditions() && !cursor.MatchList().Active()) BuildMatchList(cursor);
  TKivRecordBitmap& list = cursor.MatchList();
  const int64_t seen = list.Active() ? list.Count() : total;
  if (seen > 0) {
    if (total < seen) KivRaiseFmt(11311, KivMsg::kInvalidRecordCount, {seen, total});
    const bool hasActions = constraintManager_ != nullptr &&
                            constraintManager_->ConstraintDefs().HasForeignKeyActions();
    // Releasing everything at once keeps no old images: it happens only
    // when nothing was noted before it, so that an undo has no earlier
    // change to put back on top of an emptied table; the statement that
    // empties a table (DELETE) makes no change after it.
    const bool noting = cursor.StatementUndo != nullptr && !cursor.StatementUndo->Empty();
    if (seen < total || hasActions || noting) {
      TKivTableData::DeleteAllRecords(cursor);
    } else {
      records.Reset();
      if (HasIndexes()) TKivTableData::EmptyIndexes(session);
      if (list.Active()) list.Clear();
    }
    if (HasIndexes()) CommitIndexPages(session);
  }
  cursor.SetToBeginning();
}

void TKivMemoryTableData::GoToRecordNo(TKivCursor& cursor, int64_t recNo) {
  TKivReadLockGuard guard(lock_);
  if (recNo < 1) return;
  TKivMemoryRecordManager& records = RequireRecordManager(10009);
  cursor.SetRecordID(records.IDOf(records.SlotOfRecNo(recNo)));
}

int64_t TKivMemoryTableData::GetPhysicalRecNo(TKivCursor& cursor) {
  TKivReadLockGuard guard(lock_);
  return RequireRecordManager(10009).PhysicalRecNo(cursor.RecordID().PageNo);
}

int64_t TKivMemoryTableData::GetPhysicalRecordCount() {
  // The record storage is replaced (and the old one freed) under the write
  // lock, so even the count is read under the lock.
  TKivReadLockGuard guard(lock_);
  return RequireRecordManager(10009).GetRecordCount();
}

TKivSequenceDef& TKivMemoryTableData::AutoincSequence(int32_t fieldNo) const {
  const TKivFieldDefs& fields = fieldManager_->FieldDefs();
  if (fieldNo < 0 || fieldNo >= fields.Count()) KivRaiseFmt(30010, KivMsg::kSequenceNotFound, {-1});
  const int32_t id = fields.GetFieldDef(fieldNo)->SequenceID;
  TKivSequenceDef* sequence = sequenceManager_->SequenceDefs().FindByObjectID(id);
  if (sequence == nullptr) KivRaiseFmt(30010, KivMsg::kSequenceNotFound, {id});
  return *sequence;
}

int64_t TKivMemoryTableData::GetLastAutoincValue(int32_t fieldNo, TKivBaseSession* session) {
  TKivReadLockGuard guard(lock_);
  const TKivSequenceDef& sequence = AutoincSequence(fieldNo);
  int64_t value = 0;
  if (session == nullptr || !session->GetSequenceValue(sequence.Name, value))
    KivRaiseFmt(30012, KivMsg::kNoSequenceLastValue, {sequence.Name});
  return value;
}

void TKivMemoryTableData::SetAutoincValue(int32_t fieldNo, TKivCursor& cursor, int64_t value) {
  TKivWriteLockGuard guard(lock_);
  database_->BeforeTableChange(*this, cursor.Session);
  AutoincSequence(fieldNo).CurrentValue = value;
}

std::unique_ptr<TKivMemoryTableImage> TKivMemoryTableData::TakeImage() {
  TKivWriteLockGuard guard(lock_);
  auto image = std::make_unique<TKivMemoryTableImage>();
  image->Records = RequireRecordManager(10009).Clone();
  image->Fields.Assign(fieldManager_->FieldDefs());
  image->Indexes.Assign(indexManager_->IndexDefs());
  image->Constraints.Assign(constraintManager_->ConstraintDefs());
  image->Sequences.Assign(sequenceManager_->SequenceDefs());
  image->Name = TableName();
  return image;
}

void TKivMemoryTableData::RestoreImage(TKivMemoryTableImage& image, TKivSessionID session) {
  TKivWriteLockGuard guard(lock_);
  image.Records->ContinueItemNumbersOf(RequireRecordManager(10009));
  // The indexes made since the image may name fields the image lacks: they
  // go while the fields they were built on are still in place.
  RebuildIndexes(TKivIndexDefs(), session);
  // Fields next: the indexes below build their keys by this layout.
  fieldManager_->AssignFieldDefs(image.Fields);
  ResetRecordManager(std::move(image.Records));
  sequenceManager_->SequenceDefs().Assign(image.Sequences);
  constraintManager_->AssignConstraintDefs(image.Constraints);
  RebuildIndexes(image.Indexes, session);
}

void TKivMemoryTableData::BeginTableRead(TKivSessionID session) {
  lock_.BeginRead();
  TKivTableData::BeginTableRead(session);
}

void TKivMemoryTableData::EndTableRead(TKivSessionID session) {
  TKivTableData::EndTableRead(session);
  lock_.Release();
}

// --- database ---------------------------------------------------------------------

TKivMemoryDatabaseData::TKivMemoryDatabaseData() : TKivDatabaseData(kMemoryDatabaseName) {}

void TKivMemoryDatabaseData::AddSession(TKivBaseSession& session) {
  session.SessionID = 0;
  TKivDatabaseData::AddSession(session);
}

TKivTableData* TKivMemoryDatabaseData::OpenTableData(TKivCursor& cursor) {
  return FindTableData(cursor);
}
