// Small value types shared by the table data core, the in-memory storage,
// the B-tree indexes and the cursor: record IDs, navigation requests, the
// match list of a cursor and index scan conditions.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/KivMemoryManager.h"

class TKivExpression;  // parsed search condition (expressions unit)

// Session identifier: keys every page and key-path operation. Every session
// of the in-memory database has 0; -1 means "no session" or "all sessions"
// where an operation says so; -2 is used when dropping without a session.
using TKivSessionID = int32_t;
inline constexpr TKivSessionID kNoSession = -1;

// ---------------------------------------------------------------------------
// Record ID, 6 bytes when stored (record buffers, index leaves, bookmarks):
//
//   offset size field
//   0      4    PageNo  (int32 LE): slot number for in-memory and temporary
//                tables, page number for page-based storage
//   4      2    ItemNo  (uint16 LE): item within the page; 0 for slot storage
// ---------------------------------------------------------------------------
struct TKivRecordID {
  int32_t PageNo = 0;
  uint16_t ItemNo = 0;

  friend bool operator==(const TKivRecordID&, const TKivRecordID&) = default;
};
inline constexpr int kRecordIDSize = 6;

inline void StoreRecordID(uint8_t* dest, TKivRecordID id) {
  std::memcpy(dest, &id.PageNo, 4);
  std::memcpy(dest + 4, &id.ItemNo, 2);
}
inline TKivRecordID LoadRecordID(const uint8_t* src) {
  TKivRecordID id;
  std::memcpy(&id.PageNo, src, 4);
  std::memcpy(&id.ItemNo, src + 4, 2);
  return id;
}

// Navigation modes of a read.
enum TKivNavigationMode : uint8_t {
  nmCurrent = 0,  // re-read the record the position names
  nmNext = 1,     // the following record in the cursor's order
  nmPrior = 2,    // the preceding record
};

// Results of a read.
enum TKivNavigationResult : uint8_t {
  nrFound = 0,      // a record was read into the buffer; RecordID names it
  nrBeginning = 1,  // stepped before the first record
  nrEnd = 2,        // stepped past the last record (or the table is empty)
  nrError = 3,      // the position names no live record
};

// One record read, handed to the record manager or an index. The reader
// updates RecordID, the flags and Result; Buffer receives the record.
struct TKivNavigationRequest {
  TKivSessionID SessionID = 0;
  TKivNavigationMode Mode = nmCurrent;
  int32_t IndexID = -1;  // -1 = physical order
  TKivRecordID RecordID;
  uint8_t* Buffer = nullptr;  // not owned; at least the table's record size
  bool AtBeginning = false;
  bool AtEnd = false;
  TKivNavigationResult Result = nrError;
};

// ---------------------------------------------------------------------------
// TKivRecordBitmap: a cursor's match list, the record IDs that pass the
// cursor's conditions in the cursor's order. Owned by the cursor; filled by
// the table data under the table's read lock.
// Invariants: while Sorted(), the IDs are strictly ascending (by PageNo, then
// ItemNo); an inactive list is empty.
// ---------------------------------------------------------------------------
class TKivRecordBitmap {
 public:
  TKivRecordBitmap() = default;
  TKivRecordBitmap(const TKivRecordBitmap&) = delete;
  TKivRecordBitmap& operator=(const TKivRecordBitmap&) = delete;

  bool Active() const { return active_; }
  void SetActive(bool active) { active_ = active; }
  // The table lock's WriteHoldsEnded() when the list was built: while it is
  // unchanged, no record has changed since, and reads need not check the
  // listed records against the cursor's conditions again.
  uint64_t BuiltAt() const { return builtAt_; }
  void SetBuiltAt(uint64_t writeHoldsEnded) { builtAt_ = writeHoldsEnded; }
  // Empties and deactivates the list; the list is sorted again.
  void Clear();
  // Growth tuning for a table of recordCount records: a tenth of the count
  // (1000 when that is below 1) caps the step; the first step is
  // max(h / 100, 10) entries, doubling on each growth up to h.
  void TuneGrowth(int64_t recordCount);

  int64_t Count() const { return static_cast<int64_t>(ids_.size()); }
  // REQUIRES: 0 <= index < Count()
  TKivRecordID Get(int64_t index) const { return ids_[static_cast<size_t>(index)]; }
  bool Sorted() const { return sorted_; }

  // Appends an ID. While sorted, an ID equal to the last one fails with 11328
  // "Error adding record to record map - duplicate record ID = %d %d"; a lower
  // one marks the list unsorted.
  void Append(TKivRecordID id);
  // Inserts at a position (used when a new record is placed in index order).
  void InsertAt(int64_t index, TKivRecordID id);
  // Position of an ID, -1 when absent: binary search while sorted and longer
  // than 10 entries, linear otherwise.
  int64_t IndexOf(TKivRecordID id) const;
  // Removes an ID; absent fails with 11327 "Record does not exist, ID = %d, %d".
  void Remove(TKivRecordID id);
  void RemoveAt(int64_t index);

 private:
  void Reserve();  // grows the capacity by the current step

  std::vector<TKivRecordID> ids_;
  bool active_ = false;
  bool sorted_ = true;
  uint64_t builtAt_ = 0;
  int64_t step_ = 10;
  int64_t maxStep_ = 1000;
};

// Kinds of an index scan condition, in index order.
enum TKivScanConditionKind : uint8_t {
  sckExpression = 0,  // a whole expression evaluated per record
  sckEqual = 1,       // key = constant
  sckBeforeKey = 2,   // entries before the key (upper bound, exclusive)
  sckAfterKey = 3,    // entries after the key (lower bound, exclusive)
  sckBeforeOrAt = 4,  // upper bound, inclusive
  sckAtOrAfter = 5,   // lower bound, inclusive
};

// One condition of a table scan: either an expression (kind 0) or a key
// comparison that an index can serve. The key buffer is a record buffer
// holding the constant at the field's position, so the index builds the
// search key from it like from any record.
struct TKivScanSearchCondition {
  TKivScanConditionKind Kind = sckExpression;
  TKivMemBlock KeyBuffer;  // owned; record-sized
  int32_t KeyColumnCount = 1;
  int32_t IndexID = -1;                  // -1 = none
  TKivExpression* Expression = nullptr;  // kind 0 only; not owned
  // Key kinds: true when the comparison follows SQL NULL rules (a NULL on
  // either side never matches), false when it compares in index order (NULL
  // before every value, equal to NULL), as the dataset's key lookups do.
  bool SqlNulls = true;
};

// The ordered, growable list of a scan's conditions. Owned by the scan that
// collects them.
class TKivScanSearchConditionArray {
 public:
  // Appends a condition; one with neither an expression nor an index fails
  // with 10388 "Invalid scan condition - indexID = %d, count = %d".
  void Add(TKivScanSearchCondition condition);
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // REQUIRES: 0 <= index < Count()
  TKivScanSearchCondition& Get(int32_t index) { return items_[static_cast<size_t>(index)]; }
  const TKivScanSearchCondition& Get(int32_t index) const {
    return items_[static_cast<size_t>(index)];
  }
  void Clear() { items_.clear(); }

 private:
  std::vector<TKivScanSearchCondition> items_;
};

// What an index needs from a table's storage to build itself: reading
// records one navigation step at a time, in physical order. The record
// managers of the in-memory and temporary storages implement it.
class TKivRecordReader {
 public:
  virtual ~TKivRecordReader() = default;
  // Fills request.Buffer, RecordID, the flags and Result as for a read in
  // physical order.
  virtual void ReadRecord(TKivNavigationRequest& request) = 0;
  virtual int32_t RecordSize() const = 0;
};
