// Temporary tables: the database "TEMP", which holds only the tables that
// query results are materialised into, and the storage behind such a table:
// an append-only record manager that keeps the first records in memory and
// spills the rest to a file, and a page manager that keeps index pages in
// memory up to a budget and in a page file beyond it.
//
// Files: KivTempEngine.cpp (record manager, bit set, page manager),
// KivTempEngineTable.cpp (table data, database).
//
// A temporary table lives only while a dataset uses it: it is created on
// behalf of a table component marked temporary, rows are appended while the
// result is built and only read afterwards, and when the last cursor on it
// closes the table data is destroyed together with every file it made.
//
// ---------------------------------------------------------------------------
// Record storage of one table (R = RecordSize, L = MemoryLimit):
//
//   memory array   room for MemoryCapacity records, packed (KivRecordPack.h)
//                  when the table's fields are known: the record at
//                  position p < L is kept in memory. Grows by GrowthStep
//                  records, never past L.
//   spill file     the record at position p >= L at (p - L) * R.
//   write buffer   BufferCapacity x R bytes; spilled records not yet
//                  written. Every spilled append writes what waits first,
//                  so at most one record waits, and reading a spilled
//                  record writes it first too.
//
// Record ID of the record at position p (48 bits, append order from 0):
//
//   field    size  content
//   PageNo   4     bits 0..31 of p (the int32 holds their bit pattern)
//   ItemNo   2     bits 32..47 of p
//
// The 1-based record number a user sees is p + 1.
//
// ---------------------------------------------------------------------------
// Index pages of one table (P = page size 4096, M = memory page limit):
//
//   page n <  M   in an in-memory page store (numbers handed out by it while
//                 the next number is below M)
//   page n >= M   the page file, at offset n * P; the file is sized to
//                 (highest number + 1) * P when a page is added, so its
//                 first M * P bytes are a hole that is never written
//
// Once the numbers reach M every new page goes to the file; numbers freed
// there are not reused (a result table only grows until it is dropped).
// ---------------------------------------------------------------------------
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/KivMemoryManager.h"
#include "platform/KivSystem.h"
#include "storage/KivBaseEngine.h"
#include "storage/KivLocalEngine.h"
#include "storage/KivPage.h"
#include "storage/KivRecordPack.h"

// Prefix of every file a temporary table creates in the temporary directory.
inline constexpr std::string_view kTemporaryFilePrefix = "Kiv";
// Generated names: a table of "TEMP" and the sort index a result puts on it.
inline constexpr std::string_view kTemporaryTableNamePrefix = "TEMPORARY_TABLE_";
inline constexpr std::string_view kTemporaryIndexNamePrefix = "TEMPORARY_TABLE_INDEX_";

// A random number between 0 and 2147483646 for generated names. The numbers
// only need to differ from names already taken, not to be unpredictable.
int32_t KivRandomNameNumber();

// ---------------------------------------------------------------------------
// TKivTemporaryRecordManager: the rows of one temporary table.
//
// Owner: its TKivTemporaryTableData (or a test). Append-only: a record is
// never changed or deleted, only Reset drops them all.
//
// Locking: the table's lock is held by every caller (write for appends);
// lock_ besides serialises the spill file and the write buffer, which a read
// of a spilled record changes (it writes the waiting record first) even
// though the table is only read-locked.
//
// Invariants: MemoryUsed() == min(RecordCount(), MemoryLimit());
// MemoryUsed() <= MemoryCapacity() <= MemoryLimit(); Buffered() <= 1 <=
// BufferCapacity(); the spill file holds RecordCount() - MemoryUsed() -
// Buffered() records and exists whenever RecordCount() > MemoryLimit()
// or a spilled append failed after creating it.
// ---------------------------------------------------------------------------
class TKivTemporaryRecordManager : public TKivBaseRecordManager {
 public:
  static constexpr int32_t kDefaultGrowthStep = 1000;
  static constexpr int32_t kDefaultBufferCapacity = 10;

  // Fails with 10124 for recordSize <= 0. A growthStep below 1 is taken as
  // 1, a bufferCapacity below 1 as 1. memoryLimit: most records held in
  // memory; below 0, DefaultMemoryLimit(recordSize). fields: the layout of
  // the records, whose text fields are then packed in memory; null keeps
  // the records as they come.
  TKivTemporaryRecordManager(int32_t recordSize, int32_t growthStep, int32_t bufferCapacity,
                             int64_t memoryLimit = -1, const TKivFieldDefs* fields = nullptr);
  // Frees the memory array and deletes the spill file.
  ~TKivTemporaryRecordManager() override;

  // The engine memory manager's available memory / 10 / recordSize, rounded
  // down (at most the 32-bit range). REQUIRES: recordSize > 0.
  static int32_t DefaultMemoryLimit(int32_t recordSize);

  // Drops every record: frees the memory array and the write buffer, closes
  // and deletes the spill file. Never fails.
  void Reset() override;
  // Appends the record at position RecordCount() and answers its ID. A
  // failure raises (10125 or 10128 writing the waiting record, 20101 when
  // the spill file cannot be created, the memory manager's codes when the
  // memory array cannot grow) and leaves RecordCount() unchanged.
  bool InsertRecord(const uint8_t* buffer, TKivRecordID& recordID, TKivSessionID session) override;
  bool IsRecordValid(TKivRecordID recordID, TKivSessionID session) const override;
  // One navigation step in append order (rules at the top of
  // KivTempEngine.cpp); a record that cannot be read gives result 3.
  void ReadRecord(TKivNavigationRequest& request) override;
  int32_t RecordSize() const override { return recordSize_; }

  // Copies the record at position into buffer. Fails with 10127 for a
  // position that names no record and for any failure of the file, 10129
  // when the record's offset lies beyond the end of the spill file, 10130
  // when the file ends inside the record, 10140 when the spill file is
  // missing. REQUIRES: buffer holds RecordSize() bytes.
  void GetRecord(int64_t position, uint8_t* buffer);
  // Writes the waiting records to the spill file (nothing when none waits).
  // Fails with 10126 when more wait than the buffer holds, 10137 without a
  // spill file, 10128 when the block's offset lies beyond the end of the
  // file, 10125 when the block is not written whole.
  void WriteBuffer();

  static int64_t PositionOf(TKivRecordID recordID);
  static TKivRecordID RecordIDOf(int64_t position);

  int32_t MemoryLimit() const { return memoryLimit_; }
  int32_t MemoryCapacity() const { return memoryCapacity_; }
  int32_t MemoryUsed() const { return memoryUsed_; }
  // The bytes the records in memory take, packed.
  size_t MemoryBytes() const;
  int32_t GrowthStep() const { return growthStep_; }
  int32_t BufferCapacity() const { return bufferCapacity_; }
  int32_t BufferBytes() const { return bufferBytes_; }
  int32_t Buffered() const { return buffered_; }
  // The spill file, or none before the first record beyond MemoryLimit().
  const KivPlatform::TKivTempFile* SpillFile() const { return spillFile_.get(); }
  // Offset of a spilled position's record in the spill file.
  // REQUIRES: position >= MemoryLimit().
  uint64_t SpillOffset(int64_t position) const;

 private:
  void ReadSpilled(int64_t position, uint8_t* buffer);

  TKivReadWriteThreadSyncByCriticalSections lock_;
  int32_t recordSize_;
  int32_t growthStep_;
  int32_t bufferCapacity_;
  int32_t bufferBytes_;
  int32_t memoryLimit_;
  int32_t memoryCapacity_ = 0;  // guarded by the table's lock
  int32_t memoryUsed_ = 0;      // guarded by the table's lock
  int32_t buffered_ = 0;        // guarded by lock_
  TKivRecordPacker packer_;
  // The records kept in memory, in chunks: chunk k holds kFirstChunkRecords
  // << k records from position kFirstChunkRecords * (2^k - 1) on (the last
  // one cut at the memory limit), packed one after another in its block,
  // with the offset of each. A short result takes one small chunk; a large
  // one is never held twice while it grows, and takes a handful of
  // allocations. A chunk's block grows while its records come and is cut to
  // what they take once the last has come.
  static constexpr int64_t kFirstChunkRecords = 16;
  struct TChunk {
    TKivMemBlock Offsets;  // uint64 per record: where it starts in Bytes
    TKivMemBlock Bytes;
    size_t Used = 0;  // bytes of Bytes the records take
  };
  std::vector<TChunk> memoryChunks_;
  int64_t chunkedRecords_ = 0;  // records the chunks hold together
  // Chunks for at least `capacity` records (fails like an allocation,
  // keeping what was stored).
  void GrowMemory(int32_t capacity);
  // The chunk of a position in memory and the record's index in it.
  std::pair<size_t, size_t> ChunkOf(int64_t position) const {
    const auto q = static_cast<uint64_t>(position / kFirstChunkRecords + 1);
    const int k = 63 - std::countl_zero(q);
    const int64_t start = kFirstChunkRecords * ((int64_t{1} << k) - 1);
    return {static_cast<size_t>(k), static_cast<size_t>(position - start)};
  }
  const uint8_t* MemoryRecord(int64_t position) const {
    const auto [k, i] = ChunkOf(position);
    const TChunk& chunk = memoryChunks_[k];
    uint64_t offset;
    std::memcpy(&offset, chunk.Offsets.data() + i * sizeof offset, sizeof offset);
    return chunk.Bytes.data() + offset;
  }
  // Packs the record at position memoryUsed_ into its chunk (fails like an
  // allocation; nothing changes then).
  void StoreInMemory(const uint8_t* record);
  TKivMemBlock writeBuffer_;  // bufferBytes_ bytes, allocated with the spill file
  std::unique_ptr<KivPlatform::TKivTempFile> spillFile_;  // guarded by lock_
};

// ---------------------------------------------------------------------------
// TKivBitsArray: a growable set of non-negative numbers (bit n set: n is in
// the set). Grows by whole 64-bit words on demand; a plain value.
// ---------------------------------------------------------------------------
class TKivBitsArray {
 public:
  bool Get(int32_t n) const;
  // REQUIRES: n >= 0.
  void Set(int32_t n, bool value);
  void Clear() { words_.clear(); }

 private:
  std::vector<uint64_t> words_;
};

// ---------------------------------------------------------------------------
// TKivTemporaryPageManager: the index pages of one temporary table (layout
// at the top of this file).
//
// Owner: TKivTemporaryTableData. Before destroying it the owner calls
// Release, which reports pages still allocated (20036); the destructor
// releases quietly when that step was skipped.
//
// Locking: none of its own; the owning table's lock is held by every caller.
//
// Invariants: every allocated number is marked in the bit set; numbers
// below MemoryPageLimit() are allocated in the in-memory store too;
// AllocatedPageCount() counts the marks; NextPageNo() is one above the
// highest number ever handed out (0 before the first page).
// ---------------------------------------------------------------------------
class TKivTemporaryPageManager : public TKivPageManager {
 public:
  static constexpr int32_t kPageSize = 4096;

  // memoryPageLimit: pages kept in memory; below 0, DefaultMemoryPageLimit().
  explicit TKivTemporaryPageManager(int32_t memoryPageLimit = -1);
  ~TKivTemporaryPageManager() override;

  // The engine memory manager's available memory / 10 / the page size.
  static int32_t DefaultMemoryPageLimit();

  // Tears the store down: every page object, the in-memory pages and the
  // page file (closed and deleted). Fails with 20036 "Index pages are not
  // released" when numbers were still allocated; the store is released all
  // the same. Later calls do nothing.
  void Release();

  int32_t MemoryPageLimit() const { return memoryPageLimit_; }
  int32_t AllocatedPageCount() const { return allocatedCount_; }
  int32_t NextPageNo() const { return nextPageNo_; }
  bool IsAllocated(int32_t pageNo) const;
  // The page file, or none before the first page at or above the limit.
  const KivPlatform::TKivTempFile* PageFile() const { return pageFile_.get(); }

 protected:
  // Below the limit the in-memory store chooses the number; beyond it the
  // next number above the highest, with the file grown to hold it (20104
  // when it cannot be) and the page zero-filled.
  void AllocatePage(TKivPage& page) override;
  void FreePage(int32_t pageNo) override;
  // 10396 for a number that is not allocated; 20102 when the file cannot
  // give the page whole.
  void ReadPage(TKivPage& page) override;
  // 10397 for a number that is not allocated; 20103 when the file does not
  // take the page whole.
  void WritePage(TKivPage& page) override;

 private:
  class TMemoryPages;  // the in-memory store with its store operations public

  uint64_t FileOffset(int32_t pageNo) const;

  int32_t memoryPageLimit_;
  std::unique_ptr<TMemoryPages> memoryPages_;
  TKivBitsArray allocated_;
  int32_t allocatedCount_ = 0;
  int32_t nextPageNo_ = 0;
  std::unique_ptr<KivPlatform::TKivTempFile> pageFile_;
};

// ---------------------------------------------------------------------------
// TKivTemporaryTableData: one temporary table.
//
// Owner: the database "TEMP" (listed there from creation). It destroys
// itself when its last attached cursor detaches, and goes with the
// database at shutdown; DropTable removes it at once.
//
// Cursors may append (the relational operators fill results through them)
// but never change or delete a record: the cursor refuses edits and
// single deletes itself; delete-all and emptying fail with 11301.
//
// Owns its record manager (created once the field layout has fixed the
// record size) and its page manager (created with the table).
// ---------------------------------------------------------------------------
class TKivTemporaryTableData : public TKivTableData {
 public:
  static constexpr int32_t kGrowthStep = TKivTemporaryRecordManager::kDefaultGrowthStep;
  static constexpr int32_t kWriteBufferRecords = TKivTemporaryRecordManager::kDefaultBufferCapacity;

  TKivTemporaryTableData(TKivDatabaseData* database, int32_t growthStep = kGrowthStep,
                         int32_t bufferRecords = kWriteBufferRecords);
  // Releases whatever Release did not (quietly: a destructor cannot report).
  ~TKivTemporaryTableData() override;

  // Budgets for the tables created from now on, process-wide; below 0 (the
  // default) they are derived from the available memory. Tests set small
  // ones to make records and pages spill.
  static void SetMemoryLimitOverride(int64_t records);
  static void SetMemoryPageLimitOverride(int32_t pages);

  TKivTemporaryRecordManager* TemporaryRecordManager() const;
  TKivTemporaryPageManager* TemporaryPageManager() const { return pageManager_.get(); }

  // Gives everything back: the index pages, the records with the spill
  // file, the page store with the page file. Fails with 20036 when index
  // pages were still allocated after the indexes were emptied; everything
  // is released all the same. The caller then destroys the table.
  void Release();

  TKivPageManager* GetPageManager() override;
  void CreateRecordManager() override;
  // 10132 without field definitions, 11426 with a foreign key, then the
  // common creation sequence.
  void CreateTable(TKivCursor& cursor, TKivFieldDefs& fieldDefs, TKivConstraintDefs& constraintDefs,
                   TKivIndexDefs& indexDefs) override;
  // The base checks (20017 while cursors are attached, unless forced); then,
  // unless forced while cursors are still attached, the table leaves its
  // database and is released and destroyed (20036 as Release). The caller
  // must not touch the table afterwards.
  void DropTable(TKivBaseSession* session, bool ignoreReferences, bool force) override;
  // 11301: the rows of a temporary table are never removed one by one or
  // all at once; the table goes as a whole.
  void EmptyTable(TKivCursor& cursor) override;
  // The base detach; when no cursor remains the table leaves its database
  // and is released and destroyed (20036 as Release, after the table is
  // gone). The caller must not touch the table afterwards.
  void DetachCursor(TKivCursor& cursor) override;
  int64_t RecordIDToNumber(TKivRecordID recordID) const override;
  TKivRecordID NumberToRecordID(int64_t number) const override;
  int CompareRecordIDs(TKivRecordID a, TKivRecordID b) const override;
  // 10133 without record manager, 10134 without cursor buffer; failures of
  // the append raise (see TKivTemporaryRecordManager::InsertRecord).
  bool InsertRecord(TKivCursor& cursor) override;
  // Refused (false): rows of a temporary table are not deleted or changed.
  bool DeleteRecord(TKivCursor& cursor) override;
  bool UpdateRecord(TKivCursor& cursor) override;
  // 11301 "Error - operation is not supported".
  void DeleteAllRecords(TKivCursor& cursor) override;
  // Below 1: position 0; else position recNo - 1. 10136 without record manager.
  void GoToRecordNo(TKivCursor& cursor, int64_t recNo) override;
  // Position + 1, or -1 when the cursor names no record. 10136 likewise.
  int64_t GetPhysicalRecNo(TKivCursor& cursor) override;
  // 10135 without record manager.
  int64_t GetPhysicalRecordCount() override;

 private:
  TKivTemporaryRecordManager& RequireRecordManager(int32_t nativeError) const;
  // Releases and destroys a table that has left its database; the first
  // failure of the release is raised once the table is gone.
  static void DestroyUnlisted(std::unique_ptr<TKivTableData> table);

  int32_t growthStep_;
  int32_t bufferRecords_;
  // Index pages; outlives the indexes (the destructor empties them first).
  std::unique_ptr<TKivTemporaryPageManager> pageManager_;
  bool released_ = false;
};

// ---------------------------------------------------------------------------
// TKivTemporaryDatabaseData: the database "TEMP", one per process (created
// with the process-wide database list). It holds only tables made for
// results; each is named by the database when it is created. Every session
// it admits gets session identifier 0, as for "MEMORY".
// ---------------------------------------------------------------------------
class TKivTemporaryDatabaseData : public TKivDatabaseData {
 public:
  TKivTemporaryDatabaseData();

  void AddSession(TKivBaseSession& session) override;
  // A new TKivTemporaryTableData named "TEMPORARY_TABLE_" + a random number
  // no table of the database has; the name is handed back in the cursor's
  // TableName. The caller runs its CreateTable.
  TKivTableData* CreateTableData(TKivCursor& cursor) override;
  // Finds only: a temporary table exists from its creation on.
  TKivTableData* OpenTableData(TKivCursor& cursor) override;
};
