// TKivDataSet: the common base of the table and query components. It
// presents an engine cursor as a navigable dataset with a state, field
// objects and record editing, and holds its database component while open.
//
// Files: KivDataSet.cpp (connection, open and close, navigation, refresh),
// KivDataSetEdit.cpp (record editing, field values, the operations the
// engine's own commands use).
//
// ---------------------------------------------------------------------------
// Record buffers: every buffer has the cursor's record-buffer layout
// (KivLocalEngine.h): the record, the 6-byte record ID at BookmarkOffset,
// one status byte after it (0 = a record read from the table, 3 = a new
// record; a new record's ID is all bits one until it is posted).
//
//   active   the current record: read from the table, or being edited or
//            inserted; the cursor's CurrentBuffer points here between calls
//   fetch    navigation reads here; on success it becomes the active buffer
//   before   the record as it was when Edit began (the cursor's OldBuffer)
//   saved    the current record while an insert is under way (for Cancel)
//
// A dataset has no record ring: the operations work on the current record
// and the cursor directly.
// ---------------------------------------------------------------------------
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/KivFields.h"
#include "dataset/KivSession.h"
#include "storage/KivBase.h"
#include "storage/KivStorageTypes.h"

class TKivLocalCursor;
class TKivExpression;
class TKivVariant;

// States of a dataset.
enum TKivDataSetState : uint8_t {
  dsInactive = 0,  // closed
  dsBrowse = 1,    // open, reading
  dsEdit = 2,      // the current record is being changed
  dsInsert = 3,    // a new record is being built
};

// Reasons for holding the database; it is held while any flag is set.
enum TKivConnectionFlag : uint8_t {
  cfOpen = 0,           // the dataset is open
  cfPrepared = 1,       // a query's statement is prepared
  cfExecution = 2,      // a statement runs (also: reopening after a projection)
  cfTableCreation = 3,  // a table is created, emptied or dropped
  cfFieldDefs = 4,      // field definitions are read without opening
};

// Results of one fetch (GetRecord).
enum TKivGetResult : uint8_t {
  grOK = 0,     // a record was read
  grBOF = 1,    // stepped before the first record
  grEOF = 2,    // stepped past the last record, or nothing to read
  grError = 3,  // the position names no live record
};

// ---------------------------------------------------------------------------
// TKivDataSet. Owned by the application (or by the engine command that made
// it); holds its database component (a link) while any connection flag is
// set, and its cursor (owned, or borrowed from a statement result) while
// open. Owns its field objects and record buffers while open. Used by one
// thread at a time; the storage locks guard what cursors share.
// Invariants: Active() exactly while a cursor is presented; in edit or
// insert state the active buffer holds the record being changed.
// ---------------------------------------------------------------------------
class TKivDataSet : public TKivComponent {
 public:
  explicit TKivDataSet(TKivComponent* owner = nullptr);
  // Closes, then lets go of the database whatever flags are still set.
  ~TKivDataSet() override;

  // --- properties ---
  const std::string& DatabaseName() const { return databaseName_; }
  // Closed only; refused while a database is held. InMemory follows: true
  // exactly for "MEMORY" (ignoring case).
  void SetDatabaseName(std::string_view name);
  bool InMemory() const { return inMemory_; }
  // Closed only; true sets DatabaseName to "MEMORY".
  void SetInMemory(bool on);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(std::string_view name);  // closed only; empty = default session
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool on) { readOnly_ = on; }
  bool StoreDefs = false;
  // Filter text for the cursor (the expressions unit parses it) while
  // Filtered is set; applied on open and refresh.
  std::string Filter;
  bool Filtered = false;
  bool FilterCaseInsensitive = false;
  bool FilterNoPartialCompare = false;

  // --- open and close ---
  bool Active() const { return state_ != dsInactive; }
  void SetActive(bool active);
  // Holds the database, opens a cursor, binds the fields and stands on the
  // first record (or reports end of data at once).
  void Open();
  // Cancels a pending edit, frees the fields and buffers, releases the
  // cursor and the database. Closing a closed dataset does nothing.
  void Close();
  TKivDataSetState State() const { return state_; }

  // --- navigation (open only: "closed dataset" error otherwise) ---
  void First();
  void Next();
  void Prior();
  void Last();
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return !hasCurrent_; }
  // 0 for a closed dataset; else the cursor's count, cut to 32 bits.
  int32_t RecordCount();
  // 1-based position of the current record; -1 when closed, inserting or
  // without a current record.
  int32_t RecNo();
  void SetRecNo(int32_t recNo);
  // Re-reads the current record; when another cursor removed it, the next
  // record, else the prior one, else the first. Nothing when closed.
  void Refresh();

  // --- record editing ---
  void Insert();
  void Append();
  // On an empty dataset Edit inserts.
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  bool Modified() const { return modified_; }

  // --- fields ---
  int32_t FieldCount() const {
    MakeFields();
    return static_cast<int32_t>(fields_.size());
  }
  // REQUIRES: 0 <= i < FieldCount().
  TKivField& Field(int32_t i) const {
    MakeFields();
    return *fields_[static_cast<size_t>(i)];
  }
  // Position of the field named `name` (ignoring case) in the open
  // dataset, without making the field objects; "Field '%s' not found" as
  // FieldByName.
  int32_t FieldIndexByName(std::string_view name) const;
  // The field whose name equals `name` ignoring case, or none.
  TKivField* FindField(std::string_view name) const;
  // FindField, failing with "Field '%s' not found".
  TKivField& FieldByName(std::string_view name) const;
  TKivDataFieldDefs& FieldDefs() { return fieldDefs_; }
  const TKivDataFieldDefs& FieldDefs() const { return fieldDefs_; }
  // Fields of the cursor's current index, in key order.
  const std::vector<std::string>& IndexKeyFields() const { return indexKeyFields_; }

  // --- operations for the engine's own commands ---
  // Field `fieldIndex` (0-based, the cursor's numbering) of the current
  // record; a NULL of the field's type when there is no current record.
  void ReadFieldValue(TKivVariant& value, int32_t fieldIndex);
  // Into the record being edited or inserted (10007 otherwise).
  void WriteFieldValue(const TKivVariant& value, int32_t fieldIndex);
  // Hands a parsed condition to the cursor: it then shows only the records
  // it holds for.
  void SetScanExpression(std::unique_ptr<TKivExpression> expression);
  // The record identifier of the cursor's current record.
  TKivRecordID CurrentRecordId() const;
  // Deletes every record the cursor shows, at once; then stands on what is
  // left from the first record on.
  void DeleteAllRecords();
  // Restricts the fields to `names`, each shown under its entry of
  // `newNames` (empty: its own name); reopens on the same cursor. Nothing
  // happens when the fields already carry exactly those names in order.
  void ProjectFields(const std::vector<std::string>& names,
                     const std::vector<std::string>& newNames);
  // The table's read lock, held between the two calls (open only).
  void LockForReading();
  void UnlockReading();

  // --- links ---
  TKivDatabase* Database() const { return database_; }
  TKivLocalCursor* Cursor() const { return cursor_; }
  uint8_t ConnectionFlags() const { return connectionFlags_; }
  bool DefinitionsReady() const { return definitionsReady_; }

 protected:
  // The cursor opening asks for: one the dataset then owns, or a borrowed
  // one (a statement result that its operator tree owns); neither when
  // nothing could be opened.
  struct TCursorGrant {
    std::unique_ptr<TKivLocalCursor> Owned;
    TKivLocalCursor* Borrowed = nullptr;
  };

  // Closes the dataset (a query also releases its statement).
  virtual void ReleaseConnection();
  // Holds the database when the first flag is set (SessionByName +
  // AcquireDatabase; 11245 when none results) and releases it when the last
  // one is cleared.
  void SetConnectionFlag(TKivConnectionFlag flag, bool on);
  // None in the base.
  virtual TCursorGrant AcquireCursor();
  // Frees an owned cursor; forgets a borrowed one.
  virtual void ReleaseCursor();
  virtual void AfterCursorOpened() {}
  // Fills FieldDefs and the engine mirrors from the open cursor.
  virtual void ReadFieldDefsFromCursor();
  // The framework's field definitions of a cursor's fields (name, type by
  // the type table, size, required = a NOT NULL constraint).
  static void DescribeFields(const TKivLocalCursor& cursor, TKivDataFieldDefs& out);
  // The key fields of the cursor's current index (10325 for an index the
  // cursor does not know).
  void RebuildIndexKeyFields();
  // Posts a modified pending edit, cancels an unmodified one.
  void CheckBrowseMode();
  void CheckActive() const;
  void CheckInactive() const;

  // One fetch into `buffer` (GetRecord of the dataset framework). With
  // restorePosition the cursor is first put on the current record, so next
  // and prior move from the record the caller sees. check: an error result
  // fails with 10026.
  TKivGetResult GetRecord(uint8_t* buffer, TKivNavigationMode mode, bool check,
                          bool restorePosition);

  const TKivFieldDefs& EngineFieldDefs() const { return *engineFieldDefs_; }
  const TKivIndexDefs& EngineIndexDefs() const { return engineIndexDefs_; }
  const TKivConstraintDefs& EngineConstraintDefs() const { return engineConstraintDefs_; }

  // Holds the database under one flag for a scope.
  class TConnectionHold {
   public:
    TConnectionHold(TKivDataSet& dataSet, TKivConnectionFlag flag);
    ~TConnectionHold();
    TConnectionHold(const TConnectionHold&) = delete;
    TConnectionHold& operator=(const TConnectionHold&) = delete;

   private:
    TKivDataSet& dataSet_;
    TKivConnectionFlag flag_;
  };

  // Set when the cursor already carries its field definitions as a
  // statement filled them (queries); cleared by Close.
  bool definitionsReady_ = false;
  // Set while a fetch must not first move the cursor to the current record.
  bool positionRestoreSuppressed_ = false;

 private:
  friend class TKivField;
  friend class TKivDatabase;

  // A record buffer of the cursor, freed by it.
  class TBuffer {
   public:
    TBuffer() = default;
    ~TBuffer() { Reset(); }
    TBuffer(const TBuffer&) = delete;
    TBuffer& operator=(const TBuffer&) = delete;
    void Allocate(TKivLocalCursor& cursor);
    void Reset();
    uint8_t* data() const { return data_; }
    void Swap(TBuffer& other) noexcept;

   private:
    TKivLocalCursor* cursor_ = nullptr;  // not owned: the allocating cursor
    uint8_t* data_ = nullptr;
  };

  void InternalOpen();
  void InternalClose();
  // The field objects of the open dataset, made at the first use of one:
  // the datasets the engine opens inside a statement never ask for them.
  void MakeFields() const {
    if (!fieldsMade_) CreateFields();
  }
  void CreateFields() const;
  void InstallFilter();
  // The buffer field values are read from and written to by state, or none.
  uint8_t* FieldDataBuffer() const;
  TKivRecordID ActiveRecordID() const;
  // Moves to the record a successful fetch read.
  void TakeFetched();
  void SetEmpty();
  // The first record from the beginning (no check): true when there is one.
  bool FetchFirstUnchecked();
  void CheckCanModify() const;
  void RequireCursor(int32_t nativeError) const;
  // Called by the database while it disconnects or goes away.
  void DatabaseGone();
  // Field access of the field objects and the engine operations: the field
  // of the buffer chosen by state (false and a NULL when there is none).
  bool ReadFieldVariant(int32_t fieldIndex, TKivVariant& value) const;
  bool FieldIsNull(int32_t fieldIndex) const;
  // State checks (10007), then the cursor (nilNative) writes the value.
  void WriteFieldVariant(int32_t fieldIndex, const TKivVariant& value, int32_t nilNative);

  std::string databaseName_;
  std::string sessionName_;
  bool inMemory_ = false;
  bool readOnly_ = false;

  TKivDataSetState state_ = dsInactive;
  uint8_t connectionFlags_ = 0;       // bit n = TKivConnectionFlag n
  TKivDatabase* database_ = nullptr;  // not owned; held while connectionFlags_ != 0
  std::unique_ptr<TKivLocalCursor> ownedCursor_;
  TKivLocalCursor* cursor_ = nullptr;  // ownedCursor_ or a borrowed one
  bool keepCursorOnClose_ = false;     // a projection reopens on the same cursor

  TKivDataFieldDefs fieldDefs_;
  // The cursor's projected list as it was at the open (shared with the
  // cursor, never edited; an empty list while closed).
  std::shared_ptr<const TKivFieldDefs> engineFieldDefs_ = KivNoFieldDefs();
  TKivIndexDefs engineIndexDefs_;
  TKivConstraintDefs engineConstraintDefs_;
  mutable std::vector<std::unique_ptr<TKivField>> fields_;
  mutable bool fieldsMade_ = false;  // fields_ follows the open definitions
  std::vector<std::string> indexKeyFields_;

  TBuffer active_;
  TBuffer fetch_;
  TBuffer before_;
  TBuffer saved_;
  bool hasCurrent_ = false;  // active_ holds a record (or the record being inserted)
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  // Saved with the current record when an insert begins.
  bool savedHasCurrent_ = false;
  bool savedBof_ = true;
  bool savedEof_ = true;
  // The cursor's current buffer already holds the record a fetch of the
  // current record asks for (after a post); cleared by every fetch.
  bool currentRecordPreloaded_ = false;
  bool firstFetch_ = false;  // the next fetch is the cursor's first
};
