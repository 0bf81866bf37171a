// B+-tree indexes over a table's records: the key descriptor, key paths and
// their per-session cache, the abstract index and the B-tree index with its
// page views and leaf/node behaviours.
//
// Files: KivBTree.cpp (keys, key paths, page views, searching, index
// object, reading in key order, record numbers), KivBTreeModify.cpp
// (inserting with splits, deleting with merges, building, giving pages
// back), KivBTreeScan.cpp (condition searches, range scans, estimates,
// duplicate removal, integrity check), KivIndexManager.cpp (the index
// operations of TKivBaseIndexManager).
//
// Locking: none of its own. Every operation runs under the lock of the table
// that owns the index manager: write for building, inserting, updating,
// deleting, emptying and dropping; read for reads in key order, record
// numbers and scans. Key paths are kept per session, so cursors of
// different sessions reading the same index keep their own positions.
//
// ---------------------------------------------------------------------------
// Key (built from a record buffer by TKivBTreeKeyRef), per index column in
// index column order, KeySize() bytes in all:
//
//   offset        size        content
//   KeyOffset     1           null byte: 1 when the field's null flag is set, else 0
//   KeyOffset+1   DataSize    the field's bytes copied from the record; all zero
//                             for NULL (never compared)
//   ColumnSize = DataSize + 1; KeyOffset = sum of the ColumnSizes before it.
//
// Example: one ascending INTEGER column: 5 bytes, null byte then int32 LE.
//
// ---------------------------------------------------------------------------
// Index page: the PageSize() bytes of page content (4096 for the in-memory
// and temporary page managers). All numbers little-endian.
//
//   offset size content
//   0      1    root flag: 1 on the root page, else 0
//   1      1    leaf flag: 1 on a leaf, 0 on a node
//   2      4    previous page on the same level (int32), -1 for none
//   6      4    next page on the same level (int32), -1 for none
//   10     1    1 when the page was initialised as an empty root, else 0 (unused)
//   11     1    0 (reserved)
//   12     2    key size in bytes (uint16); equals the descriptor's KeySize()
//   14     2    entry count (uint16)
//   16     2    0 (reserved)
//   18     ...  entries, packed, in key order
//
// Leaf entry (E = KeySize + 6):   key | record ID (int32 PageNo, uint16 ItemNo)
// Node entry (E = KeySize + 4):   key | child page number (int32)
//
// A page holds count entries while count * E + 18 <= page size (370 leaf and
// 453 node entries for a 5-byte key). While an entry is added to a full page
// the page's buffer is grown by one entry, and the page is split before the
// operation returns. A page other than the root is under-full while
// count * E < (page size - 18) / 2; only deletes act on that.
//
// Tree invariants (CheckIntegrity verifies each of them):
//  - all leaves are at the same depth; the root alone has root flag 1;
//  - each level's pages form a doubly linked chain in key order (first
//    previous -1, last next -1), in the order their parents list them;
//  - keys are in ascending key order within a page and across the chain;
//  - node entry i >= 1 carries a key no greater than any key of child i's
//    subtree and no smaller than any key of the subtrees before it; the key
//    of entry 0 never chooses a child;
//  - a page other than the root holds 1 to capacity entries; a root node
//    holds at least 2; a root leaf may be empty;
//  - equal keys may repeat (non-unique index); their order comes from the
//    insertion rule (a new entry goes before the equal entry the binary
//    search probes first), not from record IDs.
// The definition's RootPage is -1 while the index owns no page; the root
// keeps its number from its creation until the index is emptied.
// ---------------------------------------------------------------------------
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "base/KivThreadAnnotations.h"
#include "storage/KivBase.h"
#include "storage/KivPage.h"
#include "storage/KivStorageTypes.h"

class TKivBTreeIndex;

// What one key change needs from the table data: the session and record
// it concerns and the record buffers. Filled by the table data from its
// cursor; the index reads the buffers only (DeleteKeys of the index manager
// re-reads the stored record into CurrentBuffer first).
struct TKivIndexKeyContext {
  TKivSessionID SessionID = 0;
  TKivRecordID RecordID;               // the record whose entries change
  uint8_t* CurrentBuffer = nullptr;    // not owned; the record as it is (or will be)
  const uint8_t* OldBuffer = nullptr;  // not owned; UpdateKey: the record before the change
};

// ---------------------------------------------------------------------------
// TKivBTreeKeyRef: how to build and compare the keys of one index. Owned by
// its index object; rebuilt whenever the index is opened or built.
// Invariant: columns are in index column order, KeyOffsets packed from 0,
// KeySize() their sum; 1 <= ComparedColumnCount() <= ColumnCount() once built.
// ---------------------------------------------------------------------------
struct TKivBTreeKeyColumn {
  int32_t KeyOffset = 0;     // position of the column's null byte in the key
  int32_t RecordOffset = 0;  // the field's Offset in a record buffer
  int32_t FieldNo = 0;       // the field's position in the table's fields (null flag)
  int32_t ColumnSize = 0;    // the field's DataSize + 1
  uint8_t DataType = 0;      // the field's base data type
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TKivBTreeKeyRef {
 public:
  TKivBTreeKeyRef() = default;
  TKivBTreeKeyRef(const TKivBTreeKeyRef&) = delete;
  TKivBTreeKeyRef& operator=(const TKivBTreeKeyRef&) = delete;

  // One column per index column, from the table's field definitions. Fails
  // with 20044 without a field manager, 20045 when it has no field
  // definitions, 20043 for an index column naming no field. On failure the
  // descriptor is left empty.
  void Build(const TKivIndexDef& def, const TKivBaseFieldManager* fieldManager);

  int32_t ColumnCount() const { return static_cast<int32_t>(columns_.size()); }
  const TKivBTreeKeyColumn& Column(int32_t i) const { return columns_[static_cast<size_t>(i)]; }
  int32_t KeySize() const { return keySize_; }
  static constexpr int32_t RecordIDSize() { return kRecordIDSize; }

  // Columns that comparisons use: all of them, unless a prefix or range
  // operation of the calling thread lowered the count for its own duration
  // (TComparedColumnsScope). Per thread, because readers of one table share
  // the descriptor side by side.
  int32_t ComparedColumnCount() const;

  // Writes the record's key into key (KeySize() bytes).
  // REQUIRES: record laid out by the table's fields.
  void MakeKey(const uint8_t* record, uint8_t* key) const;
  // Compares two keys in place over the compared columns: -1, 0 or +1, NULL
  // before every value, descending columns inverted. Allocates nothing for
  // keys of one index (both sides always have the column's data type).
  int CompareKeys(const uint8_t* a, const uint8_t* b) const;
  int CompareKeys(const uint8_t* a, const uint8_t* b, int32_t columnCount) const;

 private:
  std::vector<TKivBTreeKeyColumn> columns_;
  int32_t keySize_ = 0;
  int32_t comparedColumns_ = 0;
};

// Lowers a key descriptor's compared column count for the calling thread
// for one operation, and restores what was in force on every exit path.
// n <= 0 or above the column count means all columns.
class TComparedColumnsScope {
 public:
  TComparedColumnsScope(const TKivBTreeKeyRef& keyRef, int32_t columns);
  ~TComparedColumnsScope();
  TComparedColumnsScope(const TComparedColumnsScope&) = delete;
  TComparedColumnsScope& operator=(const TComparedColumnsScope&) = delete;

 private:
  const TKivBTreeKeyRef* savedKeyRef_;
  int32_t savedColumns_;
};

// ---------------------------------------------------------------------------
// TKivKeyPath: the way from the root to one leaf entry; level 0 is the root.
// A plain value (copied freely, no allocation). CurrentLevel() is where the
// next AddLevel records; splits and merges step it back to reach a parent.
// Invariant: 0 <= LevelCount() <= kMaxLevels; levels below LevelCount() are
// valid. Entry counts are those seen when the level was recorded, so a path
// is valid only until its index changes (the cache is cleared on changes).
// ---------------------------------------------------------------------------
struct TKivKeyPathLevel {
  int32_t PageNo = -1;
  int32_t EntryNo = 0;
  int32_t EntryCount = 0;
};

class TKivKeyPath {
 public:
  static constexpr int32_t kMaxLevels = 32;

  void Reset() { levelCount_ = currentLevel_ = 0; }
  // Records a level at CurrentLevel() and moves past it (the path then ends
  // there). A current level outside 0..31 fails with 11660.
  void AddLevel(int32_t pageNo, int32_t entryNo, int32_t entryCount);
  // Drops the last level. REQUIRES: LevelCount() > 0.
  void RemoveLevel();

  int32_t LevelCount() const { return levelCount_; }
  int32_t CurrentLevel() const { return currentLevel_; }
  // REQUIRES: 0 <= level <= LevelCount().
  void SetCurrentLevel(int32_t level) { currentLevel_ = level; }
  // REQUIRES: 0 <= i < LevelCount().
  TKivKeyPathLevel& Level(int32_t i) { return levels_[static_cast<size_t>(i)]; }
  const TKivKeyPathLevel& Level(int32_t i) const { return levels_[static_cast<size_t>(i)]; }
  // The leaf level. REQUIRES: LevelCount() > 0.
  TKivKeyPathLevel& Last() { return Level(levelCount_ - 1); }
  const TKivKeyPathLevel& Last() const { return Level(levelCount_ - 1); }

 private:
  std::array<TKivKeyPathLevel, kMaxLevels> levels_{};
  int32_t levelCount_ = 0;
  int32_t currentLevel_ = 0;
};

// ---------------------------------------------------------------------------
// TKivKeyPathCache: per session and reading thread, the record ID the last
// read in key order delivered and the path that led to it, so the next read
// steps from there instead of descending. Owned by its index object.
//
// Readers of one table run side by side under its read lock (and sessions
// of the in-memory database share one session ID), so entries are kept per
// thread and handed out as copies under the cache's own mutex; a path is
// valid while the index does not change, and every change clears the cache.
// ---------------------------------------------------------------------------
class TKivKeyPathCache {
 public:
  TKivKeyPathCache() = default;
  TKivKeyPathCache(const TKivKeyPathCache&) = delete;
  TKivKeyPathCache& operator=(const TKivKeyPathCache&) = delete;

  // Copies into path the calling thread's cached path of the session when
  // it led to recordID and reuse is allowed, and answers true. Otherwise
  // makes (or resets) the entry with an empty path and answers false.
  bool Lookup(TKivSessionID session, TKivRecordID recordID, bool reuse, TKivKeyPath& path);
  // Stores the position the calling thread reached; 11630 when it has no
  // entry for the session.
  void Store(TKivSessionID session, TKivRecordID recordID, const TKivKeyPath& path);
  // Drops the session's entries (of every thread); kNoSession (-1) drops all.
  void Clear(TKivSessionID session);
  int32_t Count() const;

 private:
  struct TEntry {
    TKivRecordID RecordID;
    TKivKeyPath Path;
  };
  using TKey = std::pair<TKivSessionID, std::thread::id>;

  mutable TKivMutex mutex_;
  std::map<TKey, TEntry> entries_ KIV_GUARDED_BY(mutex_);
};

// A position of an index range scan (FindNextInRange). Owned by the scan's
// caller (CreateScanPosition/FreeScanPosition). Valid only while the index
// does not change: it holds key paths.
struct TKivScanPosition {
  bool Started = false;
  bool Forward = true;
  bool Finished = false;             // the range is exhausted
  TKivKeyPath Current;               // the entry delivered last
  std::unique_ptr<TKivKeyPath> End;  // the last entry of the range in scan order
};

// ---------------------------------------------------------------------------
// TKivIndex: one open index of a table. Owned by the table's
// TKivBaseIndexManager (its list of open index objects). Holds no page
// between operations: every operation fetches the pages it needs and puts
// them back before it returns, also on failure.
// ---------------------------------------------------------------------------
class TKivIndex {
 public:
  TKivIndex() = default;
  virtual ~TKivIndex() = default;
  TKivIndex(const TKivIndex&) = delete;
  TKivIndex& operator=(const TKivIndex&) = delete;

  // Drops the session's cached position; kNoSession drops all.
  virtual void ClearKeyPaths(TKivSessionID session) = 0;
  // Copies def, creates an empty root leaf (its number goes into the copy
  // and into def) and adds an entry for every record the reader delivers in
  // physical order.
  virtual void BuildIndex(TKivSessionID session, TKivRecordReader& reader, TKivIndexDef& def) = 0;
  // Gives every page of the tree back (DeferFreePage); nothing while the
  // root is -1. The caller then sets the root to -1.
  virtual void FreeIndexPages(TKivSessionID session) = 0;
  // Copies the definition and builds the key descriptor.
  virtual void OpenIndex(const TKivIndexDef& def) = 0;
  // One step in key order (modes 1 and 2); reads the record found through
  // reader (mode 0) into request.Buffer. See TKivBTreeIndex.
  virtual void ReadRecordByIndex(TKivNavigationRequest& request, TKivRecordReader& reader) = 0;
  virtual std::unique_ptr<TKivKeyPath> CreateKeyPath() = 0;
  virtual void FreeKeyPath(std::unique_ptr<TKivKeyPath>& path) = 0;
  // Locates the leaf entry of (key of recordBuffer, recordID); the path
  // records the way. False when the index has no such entry.
  virtual bool FindEntry(TKivSessionID session, TKivRecordID recordID, TKivKeyPath& path,
                         const uint8_t* recordBuffer) = 0;
  // Orders two positions: -1, 0, +1. 10384/10385 for a missing path, 20051
  // for paths of different depth, 20052 when they part on different pages.
  virtual int CompareKeyPaths(const TKivKeyPath* a, const TKivKeyPath* b) = 0;
  // 1-based position of the record in key order (only listed records count
  // when matchList is active); -1 when the index has no entry for it.
  virtual int64_t GetIndexRecNo(TKivSessionID session, TKivRecordID recordID,
                                const TKivRecordBitmap* matchList, const uint8_t* recordBuffer) = 0;
  // Record at a 1-based position in key order (the n-th listed one with an
  // active matchList). 20074 on an empty index, 20075 past the last entry;
  // a number below 1 is taken as 1.
  virtual TKivRecordID GoToIndexRecNo(TKivSessionID session, const TKivRecordBitmap* matchList,
                                      int64_t number) = 0;
  // Removes from the list every record whose key equals that of the listed
  // record before it in key order. 20076 without a list.
  virtual void RemoveDuplicateKeys(TKivSessionID session, TKivRecordBitmap* matchList) = 0;
  virtual std::unique_ptr<TKivScanPosition> CreateScanPosition() = 0;
  virtual void FreeScanPosition(std::unique_ptr<TKivScanPosition>& position) = 0;
  // Next record of a range scan between two conditions (either may be
  // null). See TKivBTreeIndex.
  virtual bool FindNextInRange(TKivSessionID session, bool restart, TKivScanPosition* position,
                               TKivRecordID& recordID, const TKivScanSearchCondition* lower,
                               const TKivScanSearchCondition* upper, bool forward) = 0;
  // Builds both keys and compares their first columnCount columns (<= 0:
  // all).
  virtual int CompareRecordKeys(const uint8_t* a, const uint8_t* b, int32_t columnCount) = 0;
  // -1 for condition kinds 3 and 5 (bound from below in index order), +1 for
  // kinds 2 and 4, 0 otherwise.
  virtual int GetConditionSide(const TKivScanSearchCondition& condition) const = 0;
  // Approximate number of records between two conditions (either may be
  // null: the index's start or end), from the relative tree positions.
  virtual int64_t EstimateRangeCount(TKivSessionID session, const TKivScanSearchCondition* a,
                                     const TKivScanSearchCondition* b, int64_t recordCount) = 0;
  // True when the index is empty or neither unique nor primary, else when no
  // entry has the record's key.
  virtual bool KeyIsFree(TKivSessionID session, const uint8_t* recordBuffer) = 0;
  // True when both records' keys are equal, else KeyIsFree(newBuffer).
  virtual bool KeyIsFreeForUpdate(TKivSessionID session, const uint8_t* oldBuffer,
                                  const uint8_t* newBuffer) = 0;
  // Adds (key of CurrentBuffer, RecordID).
  virtual void InsertKey(const TKivIndexKeyContext& context) = 0;
  // Removes (key of CurrentBuffer, RecordID); 20027 when there is none.
  virtual void DeleteKey(const TKivIndexKeyContext& context) = 0;
  // Moves the record's entry from the key of OldBuffer to that of
  // CurrentBuffer (nothing when they compare equal); 20027 when the old
  // entry is missing.
  virtual void UpdateKey(const TKivIndexKeyContext& context) = 0;

  // The index's own copy of its definition; its RootPage is the one in force.
  virtual const TKivIndexDef& IndexDef() const = 0;
};

// ---------------------------------------------------------------------------
// Page views and behaviours.
// ---------------------------------------------------------------------------

// How SearchPage resolves equal keys.
enum TKivTieMode : uint8_t {
  tmAny = 0,    // the first equal entry the binary search probes
  tmFirst = 1,  // the first of the run of equal entries
  tmLast = 2,   // the last of the run
};

// Outcome of SearchPage.
enum TKivSearchOutcome : uint8_t {
  soFound = 1,     // position holds an equal entry
  soNotFound = 2,  // position is the first entry greater than the key (or count)
  soEmpty = 5,     // the page has no entries; position 0
};

class TKivBTreePage;

// Entry-level behaviour of one kind of page (leaf or node). Stateless; the
// index owns one of each. Every call works on the page of the view given.
class TKivBTreePageController {
 public:
  TKivBTreePageController() = default;
  virtual ~TKivBTreePageController() = default;
  TKivBTreePageController(const TKivBTreePageController&) = delete;
  TKivBTreePageController& operator=(const TKivBTreePageController&) = delete;

  // Adds (key, recordID) in the subtree of the page, splitting on the way
  // back up as needed; path records the descent.
  virtual void InsertEntry(TKivBTreePage& page, const uint8_t* key, TKivKeyPath& path,
                           TKivRecordID recordID) = 0;
  // Removes (key, recordID) from the subtree and rebalances; false when it
  // is not there.
  virtual bool DeleteEntry(TKivBTreePage& page, const uint8_t* key, TKivKeyPath& path,
                           TKivRecordID recordID) = 0;
  // Gives back the subtree's pages, children first.
  virtual void FreePages(TKivBTreePage& page) = 0;
  // Verifies the subtree (see TKivBTreeIndex::CheckIntegrity).
  virtual void CheckIntegrity(TKivBTreePage& page, TKivKeyPath& path) = 0;
  // Finds (key, recordID) in the subtree; path records the way.
  virtual bool LocateEntry(TKivBTreePage& page, const uint8_t* key, TKivKeyPath& path,
                           TKivRecordID recordID) = 0;
  // Positions on the subtree's first (last) entry; false when it has none.
  virtual bool GoFirst(TKivBTreePage& page, TKivKeyPath& path) = 0;
  virtual bool GoLast(TKivBTreePage& page, TKivKeyPath& path) = 0;
  // Positions on the leaf entry where a bound search for key ends (see
  // TKivBTreeIndex::FindByCondition): fromBelow finds the first entry >= key
  // (> key when strict), otherwise the last entry <= key (< key when strict).
  // The entry number may be count (past the leaf) or -1 (before it).
  virtual bool FindBound(TKivBTreePage& page, const uint8_t* key, bool fromBelow, bool strict,
                         TKivKeyPath& path) = 0;
  // Copies the subtree's smallest (largest) key; nothing on an empty leaf.
  virtual void GetFirstKey(TKivBTreePage& page, uint8_t* key) = 0;
  virtual void GetLastKey(TKivBTreePage& page, uint8_t* key) = 0;
  // Node-only steps: a leaf refuses them with 20020 / 20024.
  virtual void AddChildEntry(TKivBTreePage& page, int32_t position, const uint8_t* key,
                             int32_t childPageNo) = 0;
  virtual void RemoveChildEntry(TKivBTreePage& page, int32_t position) = 0;
};

class TKivBTreeLeafController : public TKivBTreePageController {
 public:
  void InsertEntry(TKivBTreePage& page, const uint8_t* key, TKivKeyPath& path,
                   TKivRecordID recordID) override;
  bool DeleteEntry(TKivBTreePage& page, const uint8_t* key, TKivKeyPath& path,
                   TKivRecordID recordID) override;
  void FreePages(TKivBTreePage& page) override;
  void CheckIntegrity(TKivBTreePage& page, TKivKeyPath& path) override;
  bool LocateEntry(TKivBTreePage& page, const uint8_t* key, TKivKeyPath& path,
                   TKivRecordID recordID) override;
  bool GoFirst(TKivBTreePage& page, TKivKeyPath& path) override;
  bool GoLast(TKivBTreePage& page, TKivKeyPath& path) override;
  bool FindBound(TKivBTreePage& page, const uint8_t* key, bool fromBelow, bool strict,
                 TKivKeyPath& path) override;
  void GetFirstKey(TKivBTreePage& page, uint8_t* key) override;
  void GetLastKey(TKivBTreePage& page, uint8_t* key) override;
  void AddChildEntry(TKivBTreePage& page, int32_t position, const uint8_t* key,
                     int32_t childPageNo) override;
  void RemoveChildEntry(TKivBTreePage& page, int32_t position) override;
};

class TKivBTreeNodeController : public TKivBTreePageController {
 public:
  void InsertEntry(TKivBTreePage& page, const uint8_t* key, TKivKeyPath& path,
                   TKivRecordID recordID) override;
  bool DeleteEntry(TKivBTreePage& page, const uint8_t* key, TKivKeyPath& path,
                   TKivRecordID recordID) override;
  void FreePages(TKivBTreePage& page) override;
  void CheckIntegrity(TKivBTreePage& page, TKivKeyPath& path) override;
  bool LocateEntry(TKivBTreePage& page, const uint8_t* key, TKivKeyPath& path,
                   TKivRecordID recordID) override;
  bool GoFirst(TKivBTreePage& page, TKivKeyPath& path) override;
  bool GoLast(TKivBTreePage& page, TKivKeyPath& path) override;
  bool FindBound(TKivBTreePage& page, const uint8_t* key, bool fromBelow, bool strict,
                 TKivKeyPath& path) override;
  void GetFirstKey(TKivBTreePage& page, uint8_t* key) override;
  void GetLastKey(TKivBTreePage& page, uint8_t* key) override;
  void AddChildEntry(TKivBTreePage& page, int32_t position, const uint8_t* key,
                     int32_t childPageNo) override;
  void RemoveChildEntry(TKivBTreePage& page, int32_t position) override;
};

// ---------------------------------------------------------------------------
// TKivBTreePage: a view over one page object of the index's page manager,
// alive while the page is held. Constructing it fetches the page (GetPage)
// or takes a new one (NewPage); Release or the destructor puts it back
// (PutPage). Header fields are read from the page's buffer on every call,
// so two views of one page (a split reaching a parent that an outer frame
// holds) always agree. Operations go to the behaviour the leaf flag selects.
// ---------------------------------------------------------------------------
class TKivBTreePage {
 public:
  static constexpr int32_t kHeaderSize = 18;
  static constexpr int32_t kOffRoot = 0;
  static constexpr int32_t kOffLeaf = 1;
  static constexpr int32_t kOffPrev = 2;
  static constexpr int32_t kOffNext = 6;
  static constexpr int32_t kOffInitialRoot = 10;
  static constexpr int32_t kOffKeySize = 12;
  static constexpr int32_t kOffCount = 14;

  // Fetches page pageNo for the session.
  TKivBTreePage(TKivBTreeIndex& index, TKivSessionID session, int32_t pageNo);
  // Takes a new page for the session (its content is not initialised).
  TKivBTreePage(TKivBTreeIndex& index, TKivSessionID session);
  ~TKivBTreePage();
  TKivBTreePage(const TKivBTreePage&) = delete;
  TKivBTreePage& operator=(const TKivBTreePage&) = delete;

  // Puts the page back now (failures of PutPage propagate); the view is
  // then empty.
  void Release();

  TKivBTreeIndex& Index() const { return index_; }
  TKivSessionID Session() const { return session_; }
  int32_t PageNo() const { return page_->PageNo(); }

  // --- header ---
  bool IsRoot() const { return Data()[kOffRoot] != 0; }
  bool IsLeaf() const { return Data()[kOffLeaf] != 0; }
  int32_t Prev() const;
  int32_t Next() const;
  int32_t KeySizeField() const;
  int32_t Count() const;
  void SetRoot(bool root) { Data()[kOffRoot] = root ? 1 : 0; }
  void SetLeaf(bool leaf) { Data()[kOffLeaf] = leaf ? 1 : 0; }
  void SetInitialRoot(bool initial) { Data()[kOffInitialRoot] = initial ? 1 : 0; }
  void SetPrev(int32_t pageNo);
  void SetNext(int32_t pageNo);
  // REQUIRES: 0 <= count <= 0xFFFF.
  void SetCount(int32_t count);
  // Clears the header and makes the page an empty root leaf.
  void InitEmptyRoot();
  // Copies another page's header (both links, flags, key size, count).
  void CopyHeaderFrom(const TKivBTreePage& other);
  void MarkDirty() { page_->SetDirty(); }

  // --- entries ---
  int32_t EntrySize() const;  // of this page's kind
  int32_t Capacity() const;   // entries that fit in a page
  bool IsOverFull() const { return Count() > Capacity(); }
  bool IsUnderFull() const;
  uint8_t* Entry(int32_t i) const { return Data() + kHeaderSize + i * EntrySize(); }
  const uint8_t* Key(int32_t i) const { return Entry(i); }
  // REQUIRES: a leaf, 0 <= i < Count().
  TKivRecordID RecordIDAt(int32_t i) const;
  // REQUIRES: a node, 0 <= i < Count().
  int32_t ChildAt(int32_t i) const;
  // Opens a gap at position (entries from there move up one), growing the
  // buffer when the page is full, and writes the entry's key there; count +1.
  // REQUIRES: 0 <= position <= Count().
  uint8_t* InsertGap(int32_t position, const uint8_t* key);
  // Removes the entry at position; count -1.
  // REQUIRES: 0 <= position < Count().
  void RemoveAt(int32_t position);

  // Binary search of the entries from lowerBound (0 on leaves, 1 on nodes).
  TKivSearchOutcome SearchPage(const uint8_t* key, int32_t lowerBound, TKivTieMode tie,
                               int32_t& position) const;

  // The behaviour of this page's kind.
  TKivBTreePageController& Controller() const;

 private:
  uint8_t* Data() const { return page_->Content(); }

  TKivBTreeIndex& index_;
  TKivSessionID session_;
  TKivPage* page_;  // not owned; held (in use) until Release
};

// ---------------------------------------------------------------------------
// TKivBTreeIndex: a B+-tree index of fixed-size entries on the pages of the
// table's page manager.
//
// Owner: the table's TKivBaseIndexManager (or whoever builds an index object
// for one operation). Owns its definition copy, key descriptor and key path
// cache; the page manager and the field manager are links.
//
// Reading in key order: a session's read continues from its cached path
// when the request names the record that read delivered last, so a
// sequential read costs one leaf step (and one page fetch) per record; any
// change of the index clears every session's cache.
// ---------------------------------------------------------------------------
class TKivBTreeIndex : public TKivIndex {
 public:
  TKivBTreeIndex(TKivPageManager* pageManager, const TKivBaseFieldManager* fieldManager);
  ~TKivBTreeIndex() override;

  void ClearKeyPaths(TKivSessionID session) override;
  void BuildIndex(TKivSessionID session, TKivRecordReader& reader, TKivIndexDef& def) override;
  void FreeIndexPages(TKivSessionID session) override;
  void OpenIndex(const TKivIndexDef& def) override;
  // Mode 0 fails with 20053. An index without root answers 2. At the
  // beginning (end) the first (last) entry is the answer whatever the mode;
  // otherwise the session's cached path, or FindEntry for request.RecordID
  // with the key of request.Buffer, is stepped once. Results: 0 found (the
  // record read into request.Buffer, both flags cleared), 1 stepped before
  // the first entry (at-beginning set), 2 past the last (at-end set), 3 the
  // request's record has no entry. An index without entries answers like an
  // empty table: 2 for mode 1, 1 for mode 2.
  void ReadRecordByIndex(TKivNavigationRequest& request, TKivRecordReader& reader) override;
  std::unique_ptr<TKivKeyPath> CreateKeyPath() override;
  void FreeKeyPath(std::unique_ptr<TKivKeyPath>& path) override;
  bool FindEntry(TKivSessionID session, TKivRecordID recordID, TKivKeyPath& path,
                 const uint8_t* recordBuffer) override;
  int CompareKeyPaths(const TKivKeyPath* a, const TKivKeyPath* b) override;
  int64_t GetIndexRecNo(TKivSessionID session, TKivRecordID recordID,
                        const TKivRecordBitmap* matchList, const uint8_t* recordBuffer) override;
  TKivRecordID GoToIndexRecNo(TKivSessionID session, const TKivRecordBitmap* matchList,
                              int64_t number) override;
  void RemoveDuplicateKeys(TKivSessionID session, TKivRecordBitmap* matchList) override;
  std::unique_ptr<TKivScanPosition> CreateScanPosition() override;
  void FreeScanPosition(std::unique_ptr<TKivScanPosition>& position) override;
  // Forward: from the first entry satisfying lower (or the first entry) to
  // the last satisfying upper (or the last entry); backward the other way
  // round. restart starts the scan (20078 when the position has started);
  // the first call on a fresh position starts it anyway. Each call delivers
  // the next entry's record ID; false once the range is exhausted. 20077
  // without a position.
  bool FindNextInRange(TKivSessionID session, bool restart, TKivScanPosition* position,
                       TKivRecordID& recordID, const TKivScanSearchCondition* lower,
                       const TKivScanSearchCondition* upper, bool forward) override;
  int CompareRecordKeys(const uint8_t* a, const uint8_t* b, int32_t columnCount) override;
  int GetConditionSide(const TKivScanSearchCondition& condition) const override;
  // recordCount * (relative position after the upper end - relative
  // position of the lower end), rounded and limited to 0..recordCount. The
  // condition with side -1 (or the first given, for equal sides) is the
  // lower end.
  int64_t EstimateRangeCount(TKivSessionID session, const TKivScanSearchCondition* a,
                             const TKivScanSearchCondition* b, int64_t recordCount) override;
  bool KeyIsFree(TKivSessionID session, const uint8_t* recordBuffer) override;
  bool KeyIsFreeForUpdate(TKivSessionID session, const uint8_t* oldBuffer,
                          const uint8_t* newBuffer) override;
  void InsertKey(const TKivIndexKeyContext& context) override;
  void DeleteKey(const TKivIndexKeyContext& context) override;
  void UpdateKey(const TKivIndexKeyContext& context) override;
  const TKivIndexDef& IndexDef() const override { return *indexDef_; }

  // Positions path on the first (first = true) or last entry, in key order,
  // that satisfies the condition on its KeyColumnCount leading columns:
  // kind 1 key = constant, 2 key before it, 3 after it, 4 before or at it,
  // 5 at or after it; kind 0 restricts nothing. False when no entry does.
  bool FindByCondition(TKivSessionID session, bool first, TKivKeyPath& path,
                       const TKivScanSearchCondition& condition);
  // Positions path on the first (last) entry; false without entries.
  bool GoFirst(TKivSessionID session, TKivKeyPath& path);
  bool GoLast(TKivSessionID session, TKivKeyPath& path);
  // One entry forward (backward) along the path; false at the end (start),
  // leaving the path unchanged. 20069 for a path without levels, 20070
  // (20071) when a level's chain ends early.
  bool StepNext(TKivSessionID session, TKivKeyPath& path);
  bool StepPrior(TKivSessionID session, TKivKeyPath& path);
  // Record ID of the leaf entry the path ends at; 20068 without levels.
  TKivRecordID RecordIDAt(TKivSessionID session, const TKivKeyPath& path);

  // Verifies every tree invariant listed at the top of this header. Fails
  // with an engine error naming the page and what is broken: 20028 key order
  // within a page, 20029 key order between neighbouring pages, 20030 a
  // previous/next link, 20031 a page reached twice (circular reference),
  // 20032 a node key that does not bound its child's keys, 20033 an entry
  // count out of bounds, 20034 a wrong flag, key size field or leaf depth.
  void CheckIntegrity(TKivSessionID session);

  TKivPageManager* PageManager() const { return pageManager_; }
  TKivBTreeKeyRef& KeyRef() { return *keyRef_; }
  const TKivBTreeKeyRef& KeyRef() const { return *keyRef_; }
  int32_t RootPage() const { return indexDef_->RootPage; }

 private:
  friend class TKivBTreePage;
  friend class TKivBTreeLeafController;
  friend class TKivBTreeNodeController;

  TKivBTreePageController& LeafController() { return leafController_; }
  TKivBTreePageController& NodeController() { return nodeController_; }

  // Inserting and removing entries (KivBTreeModify.cpp).
  // Splits the over-full page at the path's current level and every
  // ancestor that becomes over-full in turn.
  void SplitUpwards(TKivBTreePage& page, TKivKeyPath& path);
  void SplitRoot(TKivBTreePage& root);
  // After an entry left the page at the path's last level: merges under-full
  // pages into a neighbour, level by level, and lets the root take over an
  // only child.
  void RebalanceUpwards(TKivBTreePage& page, TKivKeyPath& path);
  bool MergePage(TKivBTreePage& page, TKivKeyPath& path, int32_t level);
  void CollapseRoot(TKivBTreePage& root);
  void InsertEntryKey(TKivSessionID session, const uint8_t* key, TKivRecordID recordID);
  bool DeleteEntryKey(TKivSessionID session, const uint8_t* key, TKivRecordID recordID);

  // Integrity checking state of one CheckIntegrity run (KivBTreeScan.cpp).
  struct TIntegrityRun;
  // Checks of one page that do not depend on its kind: not seen before,
  // flags, key size field, entry count, key order, bounds from its parents;
  // records the page for the level checks.
  void CheckPage(TKivBTreePage& page, int32_t depth);
  // Previous/next links and key order along every level.
  void CheckLevels(TKivSessionID session);

  // Bound search (KivBTreeScan.cpp): positions path on the first entry
  // >= key (> when strict) or the last <= key (< when strict); false when
  // there is none.
  bool FindBoundEntry(TKivSessionID session, const uint8_t* key, bool fromBelow, bool strict,
                      TKivKeyPath& path);
  // Relative position of a path within the tree, 0 <= r < 1.
  double RelativePosition(const TKivKeyPath& path) const;

  TKivPageManager* pageManager_;                // not owned
  const TKivBaseFieldManager* fieldManager_;    // not owned
  std::unique_ptr<TKivIndexDef> indexDef_;      // owned; RootPage in force
  std::unique_ptr<TKivBTreeKeyRef> keyRef_;     // owned
  std::unique_ptr<TKivKeyPathCache> keyPaths_;  // owned
  TKivBTreeLeafController leafController_;
  TKivBTreeNodeController nodeController_;
  TIntegrityRun* integrity_ = nullptr;  // not owned; set during CheckIntegrity only
};
