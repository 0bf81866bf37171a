// The client side of the storage engine: databases and the process-wide
// database list, sessions, and cursors (one open view of one table each).
//
// Files: KivLocalEngine.cpp (databases, the list, sessions),
// KivLocalCursor.cpp (open, close, metadata, field access, projection,
// conditions), KivLocalCursorNav.cpp (navigation, posting, deleting, locks).
//
// ---------------------------------------------------------------------------
// Cursor record buffer (AllocRecordBuffer), R = the table's record size:
//
//   offset  size  content
//   0       R     the record (null flags, then the fields; KivBase.h)
//   R       6     record ID: int32 slot/page number, uint16 item number
//                 (BookmarkOffset = R)
//   R + 6   1     status byte, owned by the dataset layer; 3 after an insert
//   RecordBufferSize = R + 7       (GCD: R = 327, RecordBufferSize = 334)
//
// Position bookmark (GetBookmark / GotoBookmark), 8 bytes:
//
//   offset  size  content
//   0       1     at-beginning flag (0 or 1)
//   1       1     at-end flag (0 or 1)
//   2       4     int32 slot or page number
//   6       2     uint16 item number
// ---------------------------------------------------------------------------
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "storage/KivBase.h"
#include "storage/KivBaseEngine.h"
#include "storage/KivStorageTypes.h"

class TKivVariant;
class TKivLocalSession;
class TKivBaseSession;
class TKivCursor;

// ---------------------------------------------------------------------------
// TKivDatabaseData: one database of the process-wide list. Owns its tables;
// knows its connected sessions (not owned: a session removes itself when it
// disconnects). lock_ guards both lists; a table's own lock guards the
// table. Object IDs of the database come from one counter (1, 2, 3, ...).
// ---------------------------------------------------------------------------
class TKivDatabaseData {
 public:
  explicit TKivDatabaseData(std::string_view databaseName);
  virtual ~TKivDatabaseData();
  TKivDatabaseData(const TKivDatabaseData&) = delete;
  TKivDatabaseData& operator=(const TKivDatabaseData&) = delete;

  const std::string& DatabaseName() const { return databaseName_; }

  virtual void AddSession(TKivBaseSession& session);
  virtual void RemoveSession(TKivBaseSession& session);
  virtual void CloseHook(TKivBaseSession& /*session*/) {}
  // Appends every table's name.
  virtual void GetTableNames(std::vector<std::string>& names);
  // False for an empty name; else whether a table has that name's hash.
  virtual bool TableExists(std::string_view name);
  virtual TKivTableData* CreateTableData(TKivCursor& cursor) = 0;
  // The first table whose hash equals the hash of the cursor's TableName.
  virtual TKivTableData* FindTableData(TKivCursor& cursor);
  // FindTableData, else CreateTableData.
  virtual TKivTableData* OpenTableData(TKivCursor& cursor);

  // Guards the table and session lists and the tables' names (lock order in
  // KivBaseEngine.h: after a table's lock and the database list's lock;
  // whoever holds it never waits for a table's lock).
  TKivReadWriteThreadSyncByCriticalSections& DatabaseLock() const KIV_RETURN_CAPABILITY(lock_) {
    return lock_;
  }

  // Next object ID (1, 2, 3, ...); past the 32-bit range it fails (11640).
  int32_t NextObjectID();
  int32_t SessionCount() const;
  int32_t TableCount() const;
  // The table with that name's hash, or none.
  TKivTableData* FindTableByName(std::string_view name);

  // Takes ownership of a new table and lists it.
  TKivTableData* AddTableData(std::unique_ptr<TKivTableData> table);
  // Unlists a table and hands it back (the caller destroys it).
  std::unique_ptr<TKivTableData> RemoveTableData(TKivTableData* table);

  // --- transactions: a database that keeps them overrides these; the base
  // has none (starting one fails with 10831) and lets every change through.
  // The session's transaction; REQUIRES for the three: the session is
  // connected to this database (TKivLocalSession checks its own state first).
  virtual bool InTransaction(const TKivBaseSession& session) const;
  virtual void StartTransaction(TKivBaseSession& session);
  virtual void CommitTransaction(TKivBaseSession& session);
  virtual void RollbackTransaction(TKivBaseSession& session);
  // Ends the transaction of a session that is going (rolled back where it
  // can be); nothing when it has none. Called before the session takes the
  // database list's lock to disconnect: the rollback waits for the locks of
  // the tables it puts back. Never fails.
  virtual void LeaveTransaction(TKivBaseSession& session);
  // Fails when a cursor may not attach to `table` now; the base lets every
  // open through. REQUIRES: the database's write lock (attaching happens
  // under it).
  virtual void BeforeAttach(const TKivTableData& table);
  // Called by a table before it changes its rows, indexes, sequences or name
  // on behalf of `session` (none: an engine-internal change). The caller
  // holds at most the database's lock and this table's lock (the database
  // takes the table's write lock itself when it needs it). Fails when the
  // change may not happen now; the base lets everything through.
  virtual void BeforeTableChange(TKivTableData& table, const TKivBaseSession* session);
  // The refusal of BeforeTableChange alone, for a change that needs no undo
  // of its own (a drop that unlists the table, which KeepDroppedTable then
  // keeps whole): it never waits for the table's lock.
  virtual void CheckTableChange(const TKivTableData& table, const TKivBaseSession* session);
  // A table just unlisted by a drop on behalf of `session`: true when the
  // database took it over (to bring it back should the drop be undone);
  // false leaves `table` with the caller, who destroys it.
  // REQUIRES: the database's write lock.
  virtual bool KeepDroppedTable(std::unique_ptr<TKivTableData>& table,
                                const TKivBaseSession* session);
  // A table a drop unlisted without cursors, to be freed by
  // FreeDroppedTables: a statement may still hold it for reading (its
  // source cursor already closed), and freeing waits for that hold, which
  // the holder of the database lock must not do.
  void HandOverDroppedTable(std::unique_ptr<TKivTableData> table);
  // Frees the handed-over tables that no operation pins, each once no
  // thread holds it any more; a pinned one stays for the call that follows
  // its last unpin. Does nothing while the calling thread holds the
  // database lock (its outermost caller frees them).
  void FreeDroppedTables();

 protected:
  mutable TKivReadWriteThreadSyncByCriticalSections lock_;

 private:
  TKivTableData* FindTableByHash(uint32_t hash) const KIV_REQUIRES_SHARED(lock_);

  std::string databaseName_;
  std::vector<std::unique_ptr<TKivTableData>> tables_ KIV_GUARDED_BY(lock_);
  std::vector<TKivBaseSession*> sessions_ KIV_GUARDED_BY(lock_);  // not owned
  TKivMutex objectIdMutex_;
  int64_t lastObjectID_ KIV_GUARDED_BY(objectIdMutex_) = 0;
  // Unlisted: no thread finds them or opens a cursor on them again.
  TKivMutex droppedMutex_;
  std::vector<std::unique_ptr<TKivTableData>> dropped_ KIV_GUARDED_BY(droppedMutex_);
};

// ---------------------------------------------------------------------------
// TKivDatabaseList: the process-wide list of databases.
//
// Start-up and shutdown: the list is a function-local static created on
// first use (Instance()); its constructor creates the in-memory database
// "MEMORY". Whoever must outlive it on the way out touches Instance() in
// its own constructor first (C++ destroys function-local statics in the
// reverse order of their construction), so the dataset layer's session
// list, created after the list, is destroyed before it. The engine memory
// manager is never destroyed, so tables may free their blocks here.
// The temporary database "TEMP" comes from the layer above that implements
// temporary tables, through KivRegisterTemporaryDatabase.
//
// Thread-safe: lock_ guards the list and the connecting of sessions.
// ---------------------------------------------------------------------------
class TKivDatabaseList {
 public:
  static TKivDatabaseList& Instance();

  TKivDatabaseList(const TKivDatabaseList&) = delete;
  TKivDatabaseList& operator=(const TKivDatabaseList&) = delete;
  ~TKivDatabaseList();

  // Exactly that name, compared without regard to case; none when absent.
  TKivDatabaseData* Find(std::string_view name);
  TKivDatabaseData* MemoryDatabase() const { return memoryDatabase_; }
  TKivDatabaseData* AddDatabase(std::unique_ptr<TKivDatabaseData> database);
  TKivReadWriteThreadSyncByCriticalSections& ListLock() KIV_RETURN_CAPABILITY(lock_) {
    return lock_;
  }

 private:
  TKivDatabaseList();

  TKivReadWriteThreadSyncByCriticalSections lock_;
  std::vector<std::unique_ptr<TKivDatabaseData>> databases_ KIV_GUARDED_BY(lock_);
  TKivDatabaseData* memoryDatabase_ = nullptr;  // one of databases_
};

inline constexpr std::string_view kMemoryDatabaseName = "MEMORY";
inline constexpr std::string_view kTempDatabaseName = "TEMP";

// Last value a sequence issued to one session.
struct TKivSessionNamedObjectSequenceValue {
  std::string Name;  // compared exactly
  int64_t Value = 0;
};

// ---------------------------------------------------------------------------
// TKivBaseSession: per-connection state. Owned by the dataset layer's
// database component; used by one thread at a time. SessionID is -1 until
// connected (0 for every session of "MEMORY").
// ---------------------------------------------------------------------------
class TKivBaseSession {
 public:
  TKivBaseSession() = default;
  virtual ~TKivBaseSession();
  TKivBaseSession(const TKivBaseSession&) = delete;
  TKivBaseSession& operator=(const TKivBaseSession&) = delete;

  std::string DatabaseName;
  std::string DatabaseFileName;  // empty for "MEMORY"
  TKivSessionID SessionID = kNoSession;
  // Settings of the database component; without effect on in-memory
  // databases. The password is wiped before it is freed.
  std::string Password;

  // The sequence's last value issued to this session, or false.
  bool GetSequenceValue(std::string_view name, int64_t& value) const;
  void SetSequenceValue(std::string_view name, int64_t value);

  virtual bool IsConnected() const = 0;
  virtual void SetConnected(bool connected) = 0;
  // Fails with 10888 here; a local session knows better.
  virtual void CreateDatabase();

 private:
  std::vector<TKivSessionNamedObjectSequenceValue> sequenceValues_;
};

// ---------------------------------------------------------------------------
// TKivLocalSession: a session on a database of the process-wide list.
// The connected database is a link (the list owns it). A transaction is
// kept by the database for the session (see TKivMemoryDatabaseData); a
// session that disconnects with one open has it rolled back.
// ---------------------------------------------------------------------------
class TKivLocalSession : public TKivBaseSession {
 public:
  TKivLocalSession() = default;
  ~TKivLocalSession() override;

  bool IsConnected() const override { return database_ != nullptr; }
  // Connecting finds the database by name (DatabaseName "MEMORY" or "TEMP",
  // else DatabaseFileName) under the list's lock and adds the session to it.
  void SetConnected(bool connected) override;
  // 20092: every database of the list is already open.
  void CreateDatabase() override;
  void GetTableNames(std::vector<std::string>& names);
  bool TableExists(std::string_view name);
  // Whether a file named DatabaseFileName exists (disk databases only).
  bool DatabaseFileExists() const;
  // Whether this session has a transaction open on its database.
  bool InTransaction() const;
  // 10813 not connected; 10814 already open; then the database's own rules
  // (10831 where it keeps no transactions, such as "TEMP").
  void StartTransaction();
  // 10815 not connected, 10816 no transaction.
  void Commit(bool flush);
  // 10817 not connected, 10818 no transaction.
  void Rollback();

  TKivDatabaseData* Database() const { return database_; }

 private:
  TKivDatabaseData* FindDatabase() const;  // REQUIRES: the list's lock held

  TKivDatabaseData* database_ = nullptr;  // not owned
};

// Result codes of PostRecord, DeleteRecord, BeginEdit and CancelEdit.
enum TKivCursorResult : int32_t {
  crcSuccess = 0,
  crcInsertFailed = -1,
  crcUpdateFailed = -2,
  crcDeleteFailed = -3,
  crcConstraintFailed = -8,  // CheckConstraints raised; message in LastErrorText
  crcEditRefused = -9,       // temporary tables are read-only to cursors
  crcDeleteRefused = -10,
  crcCancelRefused = -11,
};

// 8-byte position bookmark (layout at the top of this file).
using TKivCursorBookmark = std::array<uint8_t, 8>;

// One end of a key range: a record buffer holding the key values at their
// fields' positions; compared on the first FieldCount index columns.
struct TKivRangeKey {
  TKivMemBlock Buffer;  // owned; empty = no limit on this side
  int32_t FieldCount = 0;
  bool Exclusive = false;
};

// ---------------------------------------------------------------------------
// TKivCursor: one open view of one table. Created by the dataset layer (or
// the query evaluator) with its options, opened once, closed once, freed.
// Owns its record buffers' spare and work buffers, its definition copies
// (the field lists are snapshots shared with the table), its conditions
// and its match list; the session is a link (never freed by the cursor);
// the table data is a link into its database.
// A cursor belongs to the thread that uses it; the table data guards the
// shared state with the table's lock.
// ---------------------------------------------------------------------------
class TKivCursor {
 public:
  TKivCursor();
  virtual ~TKivCursor();
  TKivCursor(const TKivCursor&) = delete;
  TKivCursor& operator=(const TKivCursor&) = delete;

  // --- options, set before Open ---
  int32_t AllocBy = 1000;  // slot growth step for a new in-memory table
  bool ProjectionFixed = false;
  std::string TableName;
  bool ReadOnly = false;
  bool Exclusive = false;
  bool InMemory = false;
  bool Temporary = false;
  bool DropOnClose = false;             // never set by this system
  TKivLocalSession* Session = nullptr;  // not owned
  // While set, changes made through this cursor are noted there (not owned;
  // see TKivStatementUndo).
  TKivStatementUndo* StatementUndo = nullptr;

  // --- buffers the caller hands over (not owned) ---
  uint8_t* CurrentBuffer = nullptr;  // read into, posted from, deleted by
  uint8_t* OldBuffer = nullptr;      // the record before an edit

  // --- results of the last post, delete, edit or cancel ---
  int32_t LastResultCode = crcSuccess;
  std::string LastErrorText;

  bool IsOpen() const { return isOpen_; }
  TKivSessionID SessionID() const;
  TKivTableData* TableData() const { return tableData_; }

  // --- layout ---
  int32_t RecordBufferSize() const { return recordBufferSize_; }
  int32_t BookmarkOffset() const { return bookmarkOffset_; }
  int32_t FirstFieldOffset() const { return firstFieldOffset_; }
  int32_t RecordSize() const { return bookmarkOffset_; }
  void SetBufferInfo(int32_t firstFieldOffset, int32_t recordSize);
  const TKivFieldDefs& TableFieldDefs() const { return *tableFields_; }
  const TKivFieldDefs& FieldDefs() const { return *projectedFields_; }
  // The projected list as a snapshot a dataset may keep beyond this
  // cursor's next open.
  std::shared_ptr<const TKivFieldDefs> SharedFieldDefs() const { return projectedFields_; }
  const TKivIndexDefs& IndexDefs() const { return indexDefs_; }
  const TKivConstraintDefs& ConstraintDefs() const { return constraintDefs_; }

  // A buffer of RecordBufferSize bytes from the engine memory manager (not
  // zeroed); the first call also allocates the spare buffer.
  uint8_t* AllocRecordBuffer();
  void FreeRecordBuffer(uint8_t*& buffer);
  // Record-sized buffer used inside navigation (owned; valid while open).
  uint8_t* WorkBuffer();

  // --- position ---
  TKivRecordID RecordID() const { return recordID_; }
  bool AtBeginning() const { return atBeginning_; }
  bool AtEnd() const { return atEnd_; }
  void SetPosition(TKivRecordID id, bool atBeginning, bool atEnd);
  void SetRecordID(TKivRecordID id) { recordID_ = id; }
  void SetToBeginning() { SetPosition(recordID_, true, false); }
  void SetToEnd() { SetPosition(recordID_, false, true); }
  TKivCursorBookmark GetBookmark() const;
  void GotoBookmark(const TKivCursorBookmark& bookmark);

  // --- index ---
  const std::string& IndexName() const { return indexName_; }
  int32_t IndexID() const { return indexID_; }
  // IndexID := the ObjectID of the cursor's index definition of that name,
  // or -1 (physical order).
  void SetIndexName(std::string_view name);

  // --- conditions ---
  bool HasConditions() const;
  TKivRecordCondition* FilterExpression() const { return filterExpression_.get(); }
  TKivRecordCondition* ConditionExpression() const { return conditionExpression_.get(); }
  const TKivFilterCallback& FilterCallback() const { return filterCallback_; }
  const TKivRangeKey& RangeStart() const { return rangeStart_; }
  const TKivRangeKey& RangeEnd() const { return rangeEnd_; }
  TKivRecordBitmap& MatchList() { return matchList_; }
  void ResetMatchList() { matchList_.Clear(); }

  // --- key searches through the current index (FindKey) ---
  // A record-sized buffer the dataset layer fills with the key values at
  // their fields' positions; allocated on first use with every field NULL,
  // kept until Close. REQUIRES: the field layout is known (InitFieldDefs).
  uint8_t* KeyBuffer();
  int32_t KeyFieldCount = 0;  // leading index columns the search compares; 0 = all

  // --- field access; field numbers count in the projected list ---
  // 10005 for a field number not below the projected count.
  bool GetFieldData(int32_t fieldNo, void* destination, const uint8_t* buffer) const;
  // 10006 likewise.
  void SetFieldData(int32_t fieldNo, const void* source, uint8_t* buffer) const;
  // The field of CurrentBuffer as a value (a NULL of the field's type for a
  // NULL field). projected selects the list fieldNo counts in: 10737
  // (projected) or 10317 (table list) past its end.
  void GetFieldValue(TKivVariant& value, int32_t fieldNo, bool projected) const;
  // NULL sets the null flag; anything else is converted to the field's type
  // and stored. BLOB fields: 11591 (projected) or 11589 (table list); past
  // the end: 10738 or 10318.
  void SetFieldValue(const TKivVariant& value, int32_t fieldNo, uint8_t* buffer,
                     bool projected) const;

  // --- table-level operations (the local cursor implements them) ---
  virtual void Open(TKivFieldDefs& fieldDefs, TKivIndexDefs& indexDefs,
                    TKivConstraintDefs& constraintDefs) = 0;
  virtual void Close() = 0;
  virtual void InitFieldDefs() = 0;

 protected:
  // The projected entry of fieldNo mapped to its table field number.
  int32_t BaseFieldNo(int32_t fieldNo) const;
  void ReleaseState();  // frees buffers, conditions and copies

  bool isOpen_ = false;
  TKivTableData* tableData_ = nullptr;  // not owned (the database owns it)

  int32_t recordBufferSize_ = 0;
  int32_t bookmarkOffset_ = 0;
  int32_t firstFieldOffset_ = 0;
  TKivMemBlock spareBuffer_;
  TKivMemBlock workBuffer_;

  // The table's definitions as the table shared them at the last open
  // (never null; empty while closed). Immutable: the table installs a new
  // list on a change instead of editing one a cursor holds.
  std::shared_ptr<const TKivFieldDefs> tableFields_;
  // The fields the caller sees: by default the table's list itself (whose
  // entries are numbered as their own base fields); a projection
  // (SetProjection) keeps its own list.
  std::shared_ptr<const TKivFieldDefs> projectedFields_;
  TKivIndexDefs indexDefs_;
  TKivConstraintDefs constraintDefs_;

  TKivRecordID recordID_;
  bool atBeginning_ = false;
  bool atEnd_ = false;

  std::string indexName_;
  int32_t indexID_ = -1;

  std::unique_ptr<TKivRecordCondition> filterExpression_;
  std::unique_ptr<TKivRecordCondition> conditionExpression_;
  TKivFilterCallback filterCallback_;
  TKivRangeKey rangeStart_;
  TKivRangeKey rangeEnd_;
  TKivRecordBitmap matchList_;
  TKivMemBlock keyBuffer_;
};

// ---------------------------------------------------------------------------
// TKivLocalCursor: the cursor on a table of a local database (MEMORY, TEMP).
// ---------------------------------------------------------------------------
class TKivLocalCursor : public TKivCursor {
 public:
  TKivLocalCursor() = default;
  ~TKivLocalCursor() override;

  // --- table management ---
  // Closes the cursor; drops an existing in-memory/temporary table of that
  // name first; creates the table (10523 when no table data results).
  void CreateTable(TKivFieldDefs& fieldDefs, TKivIndexDefs& indexDefs,
                   TKivConstraintDefs& constraintDefs);
  // Closes the cursor; 10027 when the table is missing; refuses while any
  // cursor is attached (20017).
  void DropTable(bool ignoreReferences);
  void EmptyTable();                           // 10073 when missing
  void RenameTable(std::string_view newName);  // 10151 when missing
  // The table's AlterFields (31231 when missing).
  void AlterFields(const TKivFieldDefs& fields, const std::vector<int32_t>& sources,
                   const std::vector<std::string>& notNull);
  bool RepairTable() { return true; }  // nothing to repair in memory
  // Require an open table (11582 / 11484) opened Exclusive (11583 / 11486);
  // foreign keys are not supported by the local storages (11394).
  void AddForeignKey(const TKivConstraintDefForeignKey& def);
  void DropConstraint(std::string_view name, bool ignoreReferences);

  // --- open and close ---
  // Finds (or, for an in-memory cursor, creates) the table and attaches;
  // 10028 for a missing table otherwise. An existing table is opened as it
  // is; the definitions passed are then ignored.
  void Open(TKivFieldDefs& fieldDefs, TKivIndexDefs& indexDefs,
            TKivConstraintDefs& constraintDefs) override;
  // Opens directly on a table data object (index building): no attach.
  void OpenOnTableData(TKivTableData& tableData);
  void Close() override;
  void InitFieldDefs() override;
  void RefreshMetadata();

  // --- records ---
  // Every null flag set; for an insert on a non-temporary table, defaults
  // and the next auto-increment values.
  void InitRecord(uint8_t* buffer, bool forInsert);
  bool IsTemporaryTable() const;
  bool IsInMemoryTable() const;
  bool IsRecordValid();
  int64_t GetRecordCount();
  TKivNavigationResult GetRecord(TKivNavigationMode mode);
  void SetRecNo(int64_t recNo);
  int64_t GetRecNo();
  void BeginInsert() {}
  void BeginEdit();
  void CancelEdit(bool wasInserting);
  void PostRecord(bool isInsert);
  void DeleteRecord();
  void DeleteAllRecords();
  // First record from the beginning, in the cursor's order, that passes the
  // cursor's conditions and `condition` (a scan of the table data, so key
  // conditions of `condition` may read only an index range); found:
  // positioned there and read into CurrentBuffer; else neither changes.
  bool Locate(TKivRecordCondition& condition);
  // Searches the current index for the key in KeyBuffer() (see
  // TKivTableData::FindKey for the kinds): 20018 without an index; found:
  // positioned there and read into CurrentBuffer; else neither changes.
  bool FindKey(TKivScanConditionKind kind);

  // --- indexes ---
  const TKivIndexDefs& GetIndexDefs();
  void AddIndex(const TKivIndexDef& def);  // 20022 for a known name
  void DropIndex(std::string_view name);   // 20021 for an unknown name
  void DropAllIndexes();
  // First index whose leading columns are the given fields with the given
  // "ASC"/"DESC" and "CASE"/"NO_CASE" options; "" if none. Lists of
  // different lengths: 10276 (fields/orders), 10277 (fields/cases).
  std::string FindIndexName(const std::vector<std::string>& fields,
                            const std::vector<std::string>& orders,
                            const std::vector<std::string>& cases);

  // --- projection and conditions ---
  // 10321 lists of different lengths, 10322 empty list, 10323 unknown field.
  void SetProjection(const std::vector<std::string>& fieldNames,
                     const std::vector<std::string>& aliases);
  // The expressions unit parses the filter text for this cursor and hands
  // the result over; the match list is reset.
  void SetFilter(std::unique_ptr<TKivRecordCondition> filter);
  // Parses a filter text for this cursor (with the parser the expression
  // layer registers, KivRegisterFilterParser) and installs it: the cursor
  // then shows only the records it holds for. 10888 when none is registered.
  void SetFilter(std::string_view filterText, bool partialCompare, bool caseInsensitive);
  // Nothing while a condition expression is set.
  void ClearFilter();
  void SetFilterCallback(TKivFilterCallback callback);
  // Owned by the cursor from now on; does not reset the match list (it is
  // handed over before the first read).
  void SetConditionExpression(std::unique_ptr<TKivRecordCondition> condition);
  // A parsed condition (any condition type that binds to a cursor, as the
  // expression layer's does): bound to this cursor, then owned by it as above.
  template <class TCondition>
  requires std::derived_from<TCondition, TKivRecordCondition> &&
      requires(TCondition& condition, TKivCursor* cursor) {
    condition.BindToCursor(cursor);
  }
  void SetConditionExpression(std::unique_ptr<TCondition> condition) {
    if (condition != nullptr) condition->BindToCursor(this);
    SetConditionExpression(std::unique_ptr<TKivRecordCondition>(std::move(condition)));
  }
  // REQUIRES: an index is set (IndexID() >= 0); keys are record buffers.
  void SetRange(const uint8_t* startKey, const uint8_t* endKey, bool startExclusive,
                bool endExclusive, int32_t startFieldCount, int32_t endFieldCount);
  void ClearRange();

  // --- auto-increment, table reads and table locks ---
  int64_t GetLastAutoincValue(int32_t fieldNo);
  void SetAutoincValue(int32_t fieldNo, int64_t value);
  void BeginTableRead();
  void EndTableRead();
  // Nothing inside a transaction; else asks the table data; a refusal
  // raises nativeError with "cannot lock/unlock table in '%s' mode".
  void LockTable(TKivTableLockMode mode, int32_t nativeError);
  void UnlockTable(TKivTableLockMode mode, int32_t nativeError);
  bool CanLockTable(TKivTableLockMode mode);

 private:
  // Close's second half: the table lets go of the cursor and, for
  // DropOnClose, an in-memory table no cursor holds any more is dropped.
  void DetachFrom(TKivTableData* table, bool wasAttached);
  // Runs `change` on the table of that name, found without attaching,
  // under the table's write lock and then the database's write lock.
  void ChangeTable(int32_t nativeError, const std::function<void(TKivTableData&)>& change);
  TKivTableData& RequireTable() const;  // the open table (KIV_ASSERT)
  TKivDatabaseData& RequireDatabase(int32_t nativeError) const;
  TKivTableData* FindTable(int32_t nativeError);  // in the session's database

  bool attached_ = false;  // opened through Open (so Close detaches)
};
