// The table data core: the reentrant readers-writer lock every table and
// database carries, the record manager interface a storage implements, and
// TKivTableData, the one shared object per table that all cursors of the
// table work through (creation, navigation, filtered navigation, counts and
// record numbers, constraint checks, auto-increment values).
//
// Files: KivBaseEngineLock.cpp (the lock), KivBaseEngine.cpp (creation,
// metadata, cursors, constraints), KivBaseEngineScan.cpp (reading, match
// lists, counts and record numbers, delete-all), KivBaseEngineIndex.cpp
// (keeping indexes in step, reading in key order, index management).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/KivThreadAnnotations.h"
#include "storage/KivBase.h"
#include "storage/KivStorageTypes.h"

class TKivCursor;
class TKivLocalCursor;
class TKivDatabaseData;
class TKivBaseSession;
class TKivPageManager;
class TKivIndex;

// ---------------------------------------------------------------------------
// Lock order. A thread that holds several of the engine's locks took them in
// this order, and never waits for an earlier one while holding a later one:
//
//   1. the session list's engine lock (dataset layer)
//   2. a table's lock (its records, indexes and metadata); no thread holds
//      two tables' locks at once
//   3. the process-wide database list's lock
//   4. a database's lock (its table and session lists, table names)
//   5. a table's index mutex (index changes, under the table's write lock)
//   6. the index manager's open-list mutex (opening an index object on
//      first use), then an index's page manager mutex or its key-path cache
//      mutex (never both); index reads take only these, under the table's
//      read lock
//   7. leaf mutexes, under which nothing else is taken: a table's name and
//      cursor list mutexes, the memory manager's counters, a database's
//      object ID counter, a session component's database list
//
// A statement holds its source tables for reading while it looks up and
// opens further tables (its source cursors may be closed by then), so the
// database list's lock and a database's lock are held only for lookups and
// list changes (find, create, attach, check-and-unlist, pin, rename, the
// list steps of a transaction's end), and nothing waits for a table's lock
// while holding either, except the creation of a table not yet reachable
// by others. What must wait for a table's lock does so with neither held:
// a drop unlists the table under the database lock and frees it after; a
// rollback checks under the database lock, puts each table back under its
// own lock alone, then sets names and lists back under the database lock;
// empty, alter and rename pin the table they look up, wait for its write
// lock, and only then take the database lock again (TKivLocalCursor);
// a session ends its transaction before it takes the list's lock to
// disconnect.
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// TKivReadWriteThreadSyncByCriticalSections: a reentrant readers-writer lock
// with writer preference.
//
// - A thread that holds the lock in either mode may take it again in either
//   mode; it must release it as often as it took it. Releases undo the holds
//   in reverse order, so a read taken inside a write section does not end the
//   write when it is released.
// - Reading waits while another thread holds the lock for writing or waits
//   to write (so readers cannot starve a writer); a thread that already
//   holds the lock reads again at once.
// - Writing waits until no other thread holds the lock in any mode. A reader
//   that asks to write (an upgrade) waits for the other readers to leave;
//   while one upgrade waits, a second reader asking to write is refused with
//   11644 (both waiting would wait forever) and must release its read.
// - Waiting blocks on a condition variable; releases wake the waiters.
// - Releasing a lock the calling thread does not hold fails with 11638.
//
// Only the RAII guards below take and release it on engine paths.
// The holder list never allocates once it has seen as many simultaneous
// holder threads as it will ever see.
// ---------------------------------------------------------------------------
class KIV_CAPABILITY("mutex") TKivReadWriteThreadSyncByCriticalSections {
 public:
  TKivReadWriteThreadSyncByCriticalSections() { holders_.reserve(4); }
  TKivReadWriteThreadSyncByCriticalSections(const TKivReadWriteThreadSyncByCriticalSections&) =
      delete;
  TKivReadWriteThreadSyncByCriticalSections& operator=(
      const TKivReadWriteThreadSyncByCriticalSections&) = delete;

  // The analysis sees these three as taking and giving back the lock; what
  // they do inside is checked in Acquire and ReleaseHold.
  void BeginRead() KIV_ACQUIRE_SHARED() KIV_NO_THREAD_SAFETY_ANALYSIS { Acquire(false); }
  void BeginWrite() KIV_ACQUIRE() KIV_NO_THREAD_SAFETY_ANALYSIS { Acquire(true); }
  // Undoes the calling thread's latest hold, whatever its mode.
  void Release() KIV_RELEASE_GENERIC() KIV_NO_THREAD_SAFETY_ANALYSIS { ReleaseHold(); }

  // Introspection for invariant checks (values may be stale when read).
  int32_t HolderThreadCount() const;       // threads holding it in any mode
  int32_t CurrentThreadHoldCount() const;  // holds of the calling thread
  bool IsWriteHeldByCurrentThread() const;
  bool IsWriteHeldByOtherThread() const;
  int32_t WaitingWriterCount() const;  // threads waiting to write, upgrades included
  // Write holds ended so far. Whoever holds the lock for reading sees it
  // unchanged until released, so an equal value later means no thread
  // wrote in between.
  uint64_t WriteHoldsEnded() const { return writeHoldsEnded_.load(std::memory_order_acquire); }

 private:
  // Holds of one thread, innermost last: bit i of modes is 1 when hold i is
  // a write hold. More than 64 nested holds fail (an engine path never nests
  // more than a handful).
  struct THolder {
    std::thread::id Thread;
    uint32_t Depth = 0;
    uint32_t Writes = 0;
    uint64_t Modes = 0;
  };

  void Acquire(bool write) KIV_EXCLUDES(mutex_);
  void ReleaseHold() KIV_EXCLUDES(mutex_);
  void Wait() KIV_REQUIRES(mutex_);
  THolder* FindHolder(std::thread::id id) KIV_REQUIRES(mutex_);
  const THolder* FindHolder(std::thread::id id) const KIV_REQUIRES(mutex_);

  mutable TKivMutex mutex_;
  std::condition_variable_any changed_;  // signalled when a hold ends
  std::vector<THolder> holders_ KIV_GUARDED_BY(mutex_);
  // The thread with a write hold, or none.
  std::thread::id writer_ KIV_GUARDED_BY(mutex_);
  // Threads waiting to write, an upgrading reader included.
  int32_t waitingWriters_ KIV_GUARDED_BY(mutex_) = 0;
  // The reader waiting to upgrade, or none.
  std::thread::id upgrader_ KIV_GUARDED_BY(mutex_);
  int32_t waiters_ KIV_GUARDED_BY(mutex_) = 0;  // threads inside Wait
  std::atomic<uint64_t> writeHoldsEnded_{0};    // written under mutex_
};

// RAII guards: every engine path takes the lock through one of these.
class KIV_SCOPED_CAPABILITY TKivReadLockGuard {
 public:
  explicit TKivReadLockGuard(TKivReadWriteThreadSyncByCriticalSections& lock)
      KIV_ACQUIRE_SHARED(lock)
      : lock_(lock) {
    lock_.BeginRead();
  }
  ~TKivReadLockGuard() KIV_RELEASE() { lock_.Release(); }
  TKivReadLockGuard(const TKivReadLockGuard&) = delete;
  TKivReadLockGuard& operator=(const TKivReadLockGuard&) = delete;

 private:
  TKivReadWriteThreadSyncByCriticalSections& lock_;
};

class KIV_SCOPED_CAPABILITY TKivWriteLockGuard {
 public:
  explicit TKivWriteLockGuard(TKivReadWriteThreadSyncByCriticalSections& lock) KIV_ACQUIRE(lock)
      : lock_(lock) {
    lock_.BeginWrite();
  }
  ~TKivWriteLockGuard() KIV_RELEASE() { lock_.Release(); }
  TKivWriteLockGuard(const TKivWriteLockGuard&) = delete;
  TKivWriteLockGuard& operator=(const TKivWriteLockGuard&) = delete;

 private:
  TKivReadWriteThreadSyncByCriticalSections& lock_;
};

// ---------------------------------------------------------------------------
// A bound a scan's conditions put on one fixed-size numeric field: every
// record that can pass them holds a value of that field that is not NULL
// and whose ordinal (KivFieldOrdinal) lies in Low..High. A scan may pass
// over records outside a bound without evaluating anything (a NaN has no
// ordinal and is never passed over); the records it does not pass over are
// still checked by the conditions themselves.
// ---------------------------------------------------------------------------
struct TKivFieldBound {
  int32_t FieldNo = -1;
  int64_t Low = INT64_MIN;
  int64_t High = INT64_MAX;
};
using TKivFieldBounds = std::vector<TKivFieldBound>;

// Whether values of the data type have ordinals: the integer types, SINGLE
// and FLOAT (5..13).
bool KivHasFieldOrdinal(uint8_t dataType);
// The value's ordinal, in the order the engine compares values of that
// type: integers as they are; binary floats mapped so that integer order is
// numeric order, -0 and +0 alike. False for a NaN (it has no place in that
// order) and for types without ordinals. data: the value as a record holds it.
bool KivFieldOrdinal(uint8_t dataType, const uint8_t* data, int64_t& ordinal);

// ---------------------------------------------------------------------------
// What a cursor's scan needs from a parsed condition (a filter text or a
// WHERE condition). The expression class implements it; storage never sees
// expression nodes. Owned by the cursor that holds it.
// ---------------------------------------------------------------------------
class TKivRecordCondition {
 public:
  virtual ~TKivRecordCondition() = default;
  // Evaluates the condition on one record laid out by the cursor's table
  // field list; a NULL result counts as false.
  virtual bool IsTrueFor(const uint8_t* recordBuffer) = 0;
  // Holds for every record: the scan does not evaluate it.
  virtual bool IsConstantTrue() const { return false; }
  // Can hold for no record: the scan returns nothing without reading.
  virtual bool CanNeverBeTrue() const { return false; }
  // Moves the comparisons that one of the table's indexes can serve out of
  // the condition into `out` (as key conditions with the index's ObjectID),
  // keeping the rest for IsTrueFor. The scan gives them back through
  // RestoreScanConditions when it ends, so the condition is whole again
  // between scans. The base condition offers none.
  // Contract with the scan: a handed-over key condition (kinds 1 to 5, with
  // a key buffer and the ObjectID of one of `indexes`) holds for a record
  // when the record's key compares with the key buffer's as its kind says,
  // in index order, on KeyColumnCount leading columns; under SqlNulls
  // besides none of those columns may be NULL, in the record or in the key
  // buffer. The scan either reads only the index range the condition allows
  // or checks it on each record itself. A kind-0 entry stays the
  // condition's own: IsTrueFor keeps evaluating it. `out` is not changed
  // until after RestoreScanConditions, so the condition may keep pointers
  // into it until then; RestoreScanConditions must not fail (it runs while
  // the scan unwinds).
  virtual void TakeScanConditions(const TKivIndexDefs& indexes, const TKivFieldDefs& fields,
                                  TKivScanSearchConditionArray& out) {
    (void)indexes;
    (void)fields;
    (void)out;
  }
  virtual void RestoreScanConditions() {}
  // Appends the bounds every record passing the condition meets (see
  // TKivFieldBound), field numbers in `fields`. The base offers none.
  virtual void AddFieldBounds(const TKivFieldDefs& fields, TKivFieldBounds& out) {
    (void)fields;
    (void)out;
  }
};

// The dataset's record filter event: true keeps the record.
using TKivFilterCallback = std::function<bool(const uint8_t* recordBuffer)>;

// CRC-32 of the reflected polynomial EDB88320, table-driven, initial value 0,
// no final inversion, over the bytes of the upper-cased name. Databases find
// tables by this value alone.
uint32_t NameHash(std::string_view name);

// Table lock modes a cursor may ask for; each always succeeds here.
enum TKivTableLockMode : uint8_t {
  tlmShared = 0,           // "S"
  tlmIntentReadWrite = 1,  // "IRW"
  tlmReadWrite = 2,        // "RW"
};
std::string_view TableLockModeName(TKivTableLockMode mode);

// ---------------------------------------------------------------------------
// TKivBaseRecordManager: a table's record storage. Owned by its table data;
// every call runs under the table's lock (write for changes, read for reads).
// A storage answers failures of insert, update and delete with false.
// ---------------------------------------------------------------------------
class TKivBaseRecordManager : public TKivRecordReader {
 public:
  TKivBaseRecordManager() = default;
  ~TKivBaseRecordManager() override = default;
  TKivBaseRecordManager(const TKivBaseRecordManager&) = delete;
  TKivBaseRecordManager& operator=(const TKivBaseRecordManager&) = delete;

  // Live records.
  virtual int64_t GetRecordCount() const { return recordCount_.load(std::memory_order_relaxed); }
  // Drops every record and releases the storage.
  virtual void Reset() = 0;
  // Stores a new record; recordID receives where it went.
  virtual bool InsertRecord(const uint8_t* buffer, TKivRecordID& recordID,
                            TKivSessionID session) = 0;
  virtual bool UpdateRecord(const uint8_t* /*buffer*/, TKivRecordID /*recordID*/,
                            TKivSessionID /*session*/) {
    return false;
  }
  virtual bool DeleteRecord(TKivRecordID /*recordID*/, TKivSessionID /*session*/) { return false; }
  virtual bool IsRecordValid(TKivRecordID recordID, TKivSessionID session) const = 0;
  // One navigation step in physical order (the storage documents its rules).
  void ReadRecord(TKivNavigationRequest& request) override = 0;
  // ReadRecord in mode "next", except that records outside the bounds may
  // be passed over (a storage that keeps a summary of its fields skips what
  // cannot lie inside). The caller checks every record it gets as before.
  // REQUIRES: request.Mode == nmNext. The base passes nothing over.
  virtual void ReadNextWithin(TKivNavigationRequest& request, const TKivFieldBounds& bounds) {
    (void)bounds;
    ReadRecord(request);
  }

 protected:
  // Written under the table's write lock; read without it by the table's
  // empty-table shortcut, hence atomic.
  std::atomic<int64_t> recordCount_{0};
};

// ---------------------------------------------------------------------------
// TKivTableData: the shared object of one table of a database.
//
// Owner: its TKivDatabaseData (listed in the database's table list from
// creation until DropTable or the database's end). Owns its field,
// constraint, index, sequence and record managers. Attached cursors are
// links (each cursor detaches before it goes away).
//
// Locking: lock_ is taken for writing around inserts, updates, deletes,
// index and metadata changes, and for reading around navigation, scans,
// counts and record numbers. Cursor objects themselves are not guarded: a
// cursor belongs to the thread that uses it.
//
// Invariants: once CreateTable succeeded the field, sequence, index,
// constraint and record managers exist; TableNameHash() == NameHash(TableName()).
// ---------------------------------------------------------------------------
// ---------------------------------------------------------------------------
// TKivStatementUndo: what one statement changed in one table, so that a
// statement that fails part of the way leaves the table as it found it. A
// command that writes several rows hands one to its cursor
// (TKivCursor::StatementUndo) for the statement's length; the table's write
// paths note each change made through that cursor, before it takes effect,
// and UndoStatement plays the notes back in reverse. Only the rows changed
// are kept (their old images), never the table. Owned by the command; used
// under the table's write lock.
// ---------------------------------------------------------------------------
struct TKivStatementUndo {
  enum TKind : uint8_t {
    ukInserted = 0,  // the record was added: undo deletes it
    ukUpdated = 1,   // Image holds the record before the change
    ukDeleted = 2,   // Image holds the deleted record: undo puts it back
  };
  struct TEntry {
    TKind Kind = ukInserted;
    TKivRecordID RecordID;
    size_t Image = 0;   // offset of the old image in Images (not for inserts)
    uint64_t Kept = 0;  // the table's own note of where it kept the old record
  };
  std::vector<TEntry> Entries;
  std::vector<uint8_t> Images;  // old images, one record size each, in note order
  // The table keeps the records this statement replaced or deleted where
  // they were (Kept) until EndStatementUndo.
  bool HoldsTable = false;

  void NoteInserted(TKivRecordID id) { Entries.push_back({ukInserted, id, 0}); }
  // REQUIRES: record points at size bytes.
  void NoteImage(TKind kind, TKivRecordID id, const uint8_t* record, size_t size,
                 uint64_t kept = 0) {
    std::memcpy(NoteImageRoom(kind, id, size, kept), record, size);
  }
  // Notes an image of size bytes that the caller writes at the answered
  // place (valid until the next note).
  uint8_t* NoteImageRoom(TKind kind, TKivRecordID id, size_t size, uint64_t kept = 0) {
    const size_t at = Images.size();
    Images.resize(at + size);
    Entries.push_back({kind, id, at, kept});
    return Images.data() + at;
  }
  bool Empty() const { return Entries.empty(); }
  void Clear() {
    Entries.clear();
    Images.clear();
  }
};

// Counts changes of table definitions anywhere in the process: a table (not
// a temporary result) created, dropped or renamed, columns altered, an index
// added or dropped, a rollback that puts definitions back. Whoever keeps
// something derived from definitions (the SQL layer's parsed statements)
// keeps it only while the count stays the same.
uint64_t KivDefinitionGeneration();
void KivDefinitionsChanged();

class TKivTableData {
 public:
  explicit TKivTableData(TKivDatabaseData* database);
  virtual ~TKivTableData();
  TKivTableData(const TKivTableData&) = delete;
  TKivTableData& operator=(const TKivTableData&) = delete;

  // --- identity and managers ---
  // A copy: another thread may rename the table (under the database lock).
  std::string TableName() const;
  uint32_t TableNameHash() const { return nameHash_.load(std::memory_order_acquire); }
  // REQUIRES: the database's write lock, or a table no other thread reaches.
  void SetTableName(std::string_view name);
  TKivDatabaseData* Database() const { return database_; }
  bool HasBlobFields() const { return hasBlobFields_; }
  bool IsInMemory() const { return isInMemory_; }
  bool IsTemporary() const { return isTemporary_; }
  TKivSessionID CurrentSession() const { return currentSession_.load(); }

  TKivBaseFieldManager* FieldManager() const { return fieldManager_.get(); }
  TKivBaseConstraintManager* ConstraintManager() const { return constraintManager_.get(); }
  TKivBaseIndexManager* IndexManager() const { return indexManager_.get(); }
  TKivBaseSequenceManager* SequenceManager() const { return sequenceManager_.get(); }
  TKivBaseRecordManager* RecordManager() const { return recordManager_.get(); }
  TKivReadWriteThreadSyncByCriticalSections& TableLock() { return lock_; }
  bool HasIndexes() const;

  // Offset + DataSize of the last field; 10131 without fields.
  int32_t RecordSize() const;
  // Cursors that have the table open.
  int32_t AttachedCursorCount() const;
  // Pins of operations that found the table under the database's lock and
  // wait for the table's lock after letting that one go (see
  // TKivLocalCursor::ChangeTable): a drop meanwhile unlists a pinned table,
  // but its database frees it only once no pin is left.
  // REQUIRES for Pin: the database's lock, the table listed.
  void Pin() { pins_.fetch_add(1, std::memory_order_acq_rel); }
  void Unpin() { pins_.fetch_sub(1, std::memory_order_acq_rel); }
  bool IsPinned() const { return pins_.load(std::memory_order_acquire) > 0; }

  // --- abstract storage slots and their base behaviour ---
  virtual TKivPageManager* GetPageManager() = 0;
  virtual int32_t GetStorageID() const { return -1; }
  virtual void CreateRecordManager() = 0;
  // Numbers the definitions, creates the index manager and gives it copies.
  virtual void CreateIndexManager(TKivIndexDefs& indexDefs);
  // Tells the cursor the offset of the first field and the record size.
  virtual void GetBufferInfo(TKivCursor& cursor);
  // Split hold of the table lock for callers that pair them across calls;
  // the analysis cannot follow a hold whose mode is a parameter.
  void Lock(bool exclusive) KIV_NO_THREAD_SAFETY_ANALYSIS;
  void Unlock() KIV_NO_THREAD_SAFETY_ANALYSIS;
  virtual void CreateTable(TKivCursor& cursor, TKivFieldDefs& fieldDefs,
                           TKivConstraintDefs& constraintDefs, TKivIndexDefs& indexDefs) = 0;
  // Refuses while cursors are attached (20017, unless forced) and while the
  // table has foreign keys or actions (11481, unless ignoreReferences).
  // A storage then frees the table (the in-memory one hands it to its
  // database, whose FreeDroppedTables the caller runs after letting go of
  // the database lock). REQUIRES: the database's write lock, held by the
  // caller from the lookup on, so no cursor attaches between the check and
  // the unlisting.
  virtual void DropTable(TKivBaseSession* session, bool ignoreReferences, bool force);
  // Refuses while cursors are attached (10072), then empties the indexes.
  // REQUIRES (this and the two below): the table's write lock, then the
  // database's write lock (see TKivLocalCursor::ChangeTable).
  virtual void EmptyTable(TKivCursor& cursor);
  // Refuses while cursors are attached (10150); sets name and hash.
  virtual void RenameTable(TKivCursor& cursor, std::string_view newName);
  // Rewrites every record to the field list `fields` (ObjectIDs of the
  // fields that stay as they were; 0 for a new one): new field i takes the
  // value of old field sources[i], or for -1 its default (NULL without
  // one). Constraints on fields that went are dropped; each name in
  // notNull (a new field) gets a NOT NULL constraint; indexes are built
  // anew. REQUIRES: as EmptyTable, and no index on a field that goes.
  // The base refuses (11394): only in-memory tables are altered.
  virtual void AlterFields(TKivCursor& cursor, const TKivFieldDefs& fields,
                           const std::vector<int32_t>& sources,
                           const std::vector<std::string>& notNull);
  // REQUIRES: the database's write lock (so a drop's check-and-unlist and an
  // attach never interleave). Takes no table lock.
  virtual void AttachCursor(TKivCursor& cursor);
  // Fails with 11631 for a cursor without session; when the table has
  // indexes and no other attached cursor works for the same session, drops
  // that session's cached index positions.
  virtual void DetachCursor(TKivCursor& cursor);
  // Under the write lock: builds the index; a unique index that is not the
  // engine's own gets a unique constraint unless the table is temporary.
  // Returns the new index's ObjectID.
  virtual int32_t AddIndex(const TKivIndexDef& def, TKivCursor& cursor);
  virtual void DropIndex(int32_t indexID, TKivCursor& cursor);
  virtual void EmptyIndex(int32_t indexID, TKivSessionID session);
  virtual void DropAllIndexes(TKivCursor& cursor);
  virtual void EmptyIndexes(TKivSessionID session);
  virtual void SessionHook(TKivSessionID /*session*/) {}
  virtual int64_t RecordIDToNumber(TKivRecordID recordID) const = 0;
  virtual TKivRecordID NumberToRecordID(int64_t number) const = 0;
  // First record, in the cursor's order, that passes every condition of the
  // cursor and `condition` (when given): its ID into found (the caller reads
  // the record; the cursor's work buffer is scratch space of the scan).
  // Without matchList the search starts at the cursor's position; with
  // matchList every passing record's ID is appended, in the cursor's order,
  // from the beginning.
  // Key conditions that the conditions hand over (TakeScanConditions), and
  // the cursor's key range when the cursor reads through an index, are
  // served by one index range where an index fits: only that range's
  // records are read, and the rest of the conditions is checked on each.
  // A scan through the range of an index other than the cursor's order is
  // made only for the physical order (the IDs found are put back into
  // physical order) and for a search or list from the beginning.
  virtual bool SearchRecords(TKivCursor& cursor, TKivRecordCondition* condition,
                             TKivRecordBitmap* matchList, TKivRecordID* found);
  virtual bool IsRecordValid(TKivCursor& cursor);
  virtual int CompareRecordIDs(TKivRecordID a, TKivRecordID b) const = 0;
  // One navigation step of the cursor into its CurrentBuffer; see
  // TKivNavigationResult. Honours the cursor's conditions and index.
  virtual TKivNavigationResult GetRecord(TKivCursor& cursor, TKivNavigationMode mode);
  // Checks every constraint on newBuffer (skipped without constraints).
  virtual void CheckConstraints(TKivCursor& cursor, TKivBaseSession* session, TKivRecordID recordID,
                                bool forInsert, const uint8_t* oldBuffer, const uint8_t* newBuffer);
  // Defaults and, for an insert, the next auto-increment values.
  virtual void InitRecord(TKivCursor& cursor, uint8_t* buffer, bool forInsert);
  virtual bool InsertRecord(TKivCursor& cursor) = 0;
  virtual bool DeleteRecord(TKivCursor& cursor) = 0;
  virtual bool UpdateRecord(TKivCursor& cursor) = 0;
  virtual void BeginEdit(TKivCursor& /*cursor*/) {}
  // Would release BLOB copies held in the cursor's buffer; no storage of
  // this engine keeps BLOB copies there.
  virtual void CancelEdit(TKivCursor& /*cursor*/, bool /*wasInserting*/) {}
  // Record by record: every record the cursor sees.
  virtual void DeleteAllRecords(TKivCursor& cursor);
  // Whether the write paths note changes for a cursor's StatementUndo;
  // tables that do not answer false and leave it empty.
  virtual bool SupportsStatementUndo() const { return false; }
  // Takes back, newest first, every change noted in undo, then empties it.
  virtual void UndoStatement(TKivCursor& /*cursor*/, TKivStatementUndo& /*undo*/) {}
  // Before the statement behind undo replaces or deletes record id: the
  // table may keep the old record where it is until EndStatementUndo, and
  // answers its own note of where (0: it keeps nothing). Under the write
  // lock.
  virtual uint64_t KeepForUndo(TKivStatementUndo& /*undo*/, TKivRecordID /*id*/) { return 0; }
  // The statement behind undo has ended, kept or taken back; called once
  // when undo.HoldsTable, after UndoStatement if that ran.
  virtual void EndStatementUndo(TKivStatementUndo& /*undo*/) {}
  virtual int64_t GetRecordCount(TKivCursor& cursor);
  virtual void SetRecNo(TKivCursor& cursor, int64_t recNo);
  virtual int64_t GetRecNo(TKivCursor& cursor);
  virtual void GoToRecordNo(TKivCursor& cursor, int64_t recNo) = 0;
  virtual int64_t GetPhysicalRecNo(TKivCursor& cursor) = 0;
  // Takes the read lock itself: a rollback may replace the record storage.
  virtual int64_t GetPhysicalRecordCount() = 0;
  virtual int64_t GetLastAutoincValue(int32_t /*fieldNo*/, TKivBaseSession* /*session*/) {
    return 0;
  }
  virtual void SetAutoincValue(int32_t /*fieldNo*/, TKivCursor& /*cursor*/, int64_t /*value*/) {}
  virtual void BeginTableRead(TKivSessionID session);
  virtual void EndTableRead(TKivSessionID session);
  // Table locks in the modes "S", "IRW", "RW": always granted here.
  virtual bool LockTable(TKivTableLockMode /*mode*/, TKivSessionID /*session*/) { return true; }
  virtual bool UnlockTable(TKivTableLockMode /*mode*/, TKivSessionID /*session*/) { return true; }
  virtual bool CanLockTable(TKivTableLockMode /*mode*/, TKivSessionID /*session*/) { return true; }

  // --- non-virtual helpers ---
  // Gives each definition the next object ID of the database.
  void AssignObjectIDs(TKivMetaObjectDefs& defs);
  // One sequence per autoinc field; stores its ObjectID in the field.
  void CreateAutoincSequences();
  // Rebuilds the cursor's match list by one scan in the cursor's order.
  void BuildMatchList(TKivCursor& cursor);
  // Key range, filter, condition expression, filter callback, in that order,
  // on the cursor's CurrentBuffer (or the given buffer).
  bool PassesCursorConditions(TKivCursor& cursor, const uint8_t* buffer = nullptr);
  // One read in physical order or, with request.IndexID >= 0, in that
  // index's order. REQUIRES: the table lock held (read or write).
  void ReadRecord(TKivNavigationRequest& request);
  // ReadRecord under the table's read lock, for callers that hold no lock.
  void ReadRecordLocked(TKivNavigationRequest& request);
  // Searches the cursor's index (20018 when it has none) for the key in the
  // cursor's KeyBuffer() on its KeyFieldCount leading columns (0 = all):
  // kinds 1, 3 and 5 find the first record in index order whose key is
  // equal to, after, or at or after the key; kinds 2 and 4 the last one
  // before, or before or at it (the nearest below); kind 0 the first record.
  // Only records that pass the cursor's conditions count. Found: the cursor
  // is positioned there and the record read into CurrentBuffer; otherwise
  // neither changes.
  bool FindKey(TKivCursor& cursor, TKivScanConditionKind kind);
  // Read-lock counter of BeginTableRead/EndTableRead (the base bookkeeping).
  int32_t TableReadCount() const { return tableReadCount_.load(); }

 protected:
  // The creation sequence every storage's CreateTable follows after its own
  // entry checks.
  void RunCreationSequence(TKivCursor& cursor, TKivFieldDefs& fieldDefs,
                           TKivConstraintDefs& constraintDefs, TKivIndexDefs& indexDefs);
  void SetCurrentSession(TKivSessionID session) { currentSession_.store(session); }
  void ResetRecordManager(std::unique_ptr<TKivBaseRecordManager> manager);
  // Index maintenance around a record change, with the cursor's session:
  // keys are added after the record manager stored the record (the cursor
  // names it and CurrentBuffer holds it), updated from OldBuffer to
  // CurrentBuffer before it is overwritten, and removed before it goes
  // (buffer: scratch space of the record size). Callers commit the
  // session's index pages afterwards. REQUIRES: the write lock held.
  void InsertIndexKeys(TKivCursor& cursor);
  // Runs after a storage stored the cursor's record at newID: positions the
  // cursor there, adds the index keys and keeps an active match list
  // current; a record the cursor's conditions reject puts the cursor back on
  // the saved position and re-reads that record. REQUIRES: write lock held.
  // When it fails (out of memory) the record has no index keys left, so the
  // storage can give the record up.
  void FinishInsert(TKivCursor& cursor, TKivRecordID newID, TKivRecordID savedID,
                    bool savedBeginning, bool savedEnd);
  void UpdateMatchListAfterInsert(TKivCursor& cursor, TKivRecordID newID, TKivRecordID savedID,
                                  bool savedBeginning, bool savedEnd);
  void UpdateIndexKeys(TKivCursor& cursor);
  void DeleteIndexKeysOf(TKivCursor& cursor, TKivRecordID recordID, uint8_t* buffer);
  void CommitIndexPages(TKivSessionID session);
  // Drops one index: its pages (deferred to the commit), its definition and
  // a unique constraint that enforces it. REQUIRES: the write lock held.
  void DropIndexByID(int32_t indexID, TKivSessionID session);
  // Drops every index (constraints untouched) and builds each of `defs`
  // from the records anew under its own ObjectID, then commits the pages.
  // REQUIRES: the write lock held.
  void RebuildIndexes(const TKivIndexDefs& defs, TKivSessionID session);
  // One step in an index's order (request.IndexID). REQUIRES: mode 1 or 2.
  void ReadRecordByIndex(TKivNavigationRequest& request);
  // After a step in key order answered 3 because the request's record was
  // deleted since it was read (by another session): the step goes on from
  // the key that the request's buffer still holds, to the first entry above
  // it (below it for mode 2). A record that still exists keeps result 3.
  void StepFromVanishedRecord(TKivNavigationRequest& request);
  // Whether newBuffer's key is free in that index (for an update: oldBuffer
  // given, an unchanged key is free).
  bool IndexKeyIsFree(TKivCursor& cursor, int32_t indexID, const uint8_t* oldBuffer,
                      const uint8_t* newBuffer);
  // Key comparison of the cursor's index on the first columnCount columns
  // (0 = all): <0, 0, >0 for a before, equal, after b.
  int CompareIndexKeys(TKivCursor& cursor, const uint8_t* a, int32_t columnCount, const uint8_t* b);
  // The n-th record (1-based) in the cursor's index order.
  TKivRecordID IndexRecordAt(TKivCursor& cursor, int64_t recNo);
  // 1-based position of the cursor's record in its index order (only listed
  // records count when the cursor's match list is active), -1 if absent.
  int64_t IndexRecNoOf(TKivCursor& cursor, TKivRecordID recordID, const uint8_t* buffer);
  // Moves within an active match list (result rules of the match list).
  TKivNavigationResult MoveInMatchList(TKivCursor& cursor, TKivNavigationMode mode,
                                       TKivRecordID& recordID);
  bool IsAttached(const TKivCursor& cursor) const;

  TKivReadWriteThreadSyncByCriticalSections lock_;
  TKivDatabaseData* database_;  // not owned
  // Written under the database's write lock (lookups by hash read it under
  // that lock); the name mutex lets cursors of the table copy the name while
  // a new opener respells it.
  mutable TKivMutex nameMutex_;
  std::string tableName_ KIV_GUARDED_BY(nameMutex_);
  std::atomic<uint32_t> nameHash_{0};
  bool hasBlobFields_ = false;
  bool isInMemory_ = false;
  bool isTemporary_ = false;
  std::atomic<TKivSessionID> currentSession_{kNoSession};
  std::atomic<int32_t> tableReadCount_{0};
  int64_t recordCountSnapshot_ = 0;  // guarded by lock_ (write)

  // Declared in this order so that destruction frees the record manager and
  // the indexes before the metadata they refer to.
  std::unique_ptr<TKivBaseSequenceManager> sequenceManager_;
  std::unique_ptr<TKivBaseFieldManager> fieldManager_;
  std::unique_ptr<TKivBaseConstraintManager> constraintManager_;
  std::unique_ptr<TKivBaseIndexManager> indexManager_;
  // Guarded by lock_: a rollback or ALTER replaces it under the write lock
  // and frees the old one, so no reader may touch it, nor even its count,
  // without the lock.
  std::unique_ptr<TKivBaseRecordManager> recordManager_;

 private:
  void CheckCreationDefinitions(const TKivFieldDefs& fieldDefs, const TKivIndexDefs& indexDefs,
                                const TKivConstraintDefs& constraintDefs) const;

  // Index range scans of SearchRecords (KivBaseEngineScan.cpp).
  struct TScanPlan;
  // Collects the key conditions of one scan into plan (the cursor's range
  // included) and, with chooseRange, the index and bounds estimated to read
  // the fewest records (only the cursor's index while it reads in key order).
  void PlanIndexScan(TKivCursor& cursor, bool chooseRange, TScanPlan& plan);
  // The conditions the chosen range does not guarantee, on one record.
  bool PassesScanConditions(TKivCursor& cursor, TKivRecordCondition* condition,
                            const TScanPlan& plan, const uint8_t* record);
  // Reads the chosen range: appends (or finds the first) passing record IDs.
  bool ScanIndexRange(TKivCursor& cursor, TKivRecordCondition* condition, const TScanPlan& plan,
                      TKivRecordBitmap* matchList, TKivRecordID* found);
  // Steps through the records in the cursor's order, checking everything.
  bool StepScan(TKivCursor& cursor, TKivRecordCondition* condition, const TScanPlan& plan,
                TKivRecordBitmap* matchList, TKivRecordID* found);
  void CreateConstraintManager(TKivConstraintDefs& constraintDefs);
  std::string UniqueConstraintName(const std::string& base) const;

  // Serialises index changes, which also hold lock_ for writing; taken after
  // lock_, never before it. Reads of the indexes do not take it (see
  // KivBaseEngineIndex.cpp).
  std::recursive_mutex indexMutex_;
  mutable TKivMutex cursorsMutex_;
  std::vector<TKivCursor*> attachedCursors_ KIV_GUARDED_BY(cursorsMutex_);  // not owned
  std::atomic<int32_t> pins_{0};
};
