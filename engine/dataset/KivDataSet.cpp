// Dataset core: holding the database, open and close, field definitions and
// field objects, navigation and refresh. Record editing and the engine's
// own operations are in KivDataSetEdit.cpp.
#include "dataset/KivDataSet.h"

#include <cstring>
#include <utility>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "platform/KivText.h"
#include "storage/KivLocalEngine.h"

namespace {

// Points the cursor's CurrentBuffer at a buffer for one call and back at the
// dataset's active buffer on every exit path.
class TCurrentBufferSwap {
 public:
  // Stores only the buffer to restore, not whatever CurrentBuffer held before. On the way out the
  // cursor always ends up pointing at `restore`, which GetRecord passes as the dataset's active
  // buffer.
  TCurrentBufferSwap(TKivLocalCursor& cursor, uint8_t* buffer, uint8_t* restore)
      : cursor_(cursor), restore_(restore) {
    cursor_.CurrentBuffer = buffer;
  }
  // Runs even when the cursor's GetRecord throws, so the cursor never keeps pointing at the fetch
  // buffer after the call.
  ~TCurrentBufferSwap() { cursor_.CurrentBuffer = restore_; }
  TCurrentBufferSwap(const TCurrentBufferSwap&) = delete;
  TCurrentBufferSwap& operator=(const TCurrentBufferSwap&) = delete;

 private:
  TKivLocalCursor& cursor_;
  uint8_t* restore_;
};

// The dataset field type of an engine field type: the first row of the SQL
// type table with that advanced type.
TKivPlatformFieldType PlatformTypeOf(uint8_t advancedType) {
  // Linear scan in table order: if two rows share an advanced type, the earlier row's platform
  // type wins. A type with no row maps to ftUnknown.
  for (const TSQLFieldType& row : kSqlFieldTypes)
    if (row.AdvancedType == advancedType) return row.PlatformType;
  return ftUnknown;
}

// Only ckNotNull constraints count, and field names are compared without regard to case. The
// static_cast relies on Kind() naming the concrete constraint class.
bool HasNotNullConstraint(const TKivConstraintDefs& constraints, std::string_view fieldName) {
  for (int32_t i = 0; i < constraints.Count(); ++i) {
    const TKivConstraintDef& def = *constraints.GetConstraintDef(i);
    if (def.Kind() == ckNotNull &&
        KivPlatform::AnsiSameText(static_cast<const TKivConstraintDefNotNull&>(def).FieldName,
                                  fieldName))
      return true;
  }
  return false;
}

}  // namespace

// --- record buffers -------------------------------------------------------------------

void TKivDataSet::TBuffer::Allocate(TKivLocalCursor& cursor) {
  // Reset first returns any buffer already held to the cursor that allocated it, so allocating
  // again, even from another cursor, never strands the old buffer.
  Reset();
  data_ = cursor.AllocRecordBuffer();
  cursor_ = &cursor;
  // Zeroed so that no byte of a buffer is ever read before it is written;
  // then every field NULL.
  std::memset(data_, 0, static_cast<size_t>(cursor.RecordBufferSize()));
  cursor.InitRecord(data_, false);
}

void TKivDataSet::TBuffer::Reset() {
  // The buffer goes back to the cursor saved at Allocate, not to whatever cursor the dataset holds
  // now. Calling Reset on an empty buffer does nothing, so repeated resets are harmless.
  if (data_ != nullptr) cursor_->FreeRecordBuffer(data_);
  data_ = nullptr;
  cursor_ = nullptr;
}

// Exchanges the buffer together with its owning cursor. TakeFetched relies on this to make a
// fetched record active without copying it.
void TKivDataSet::TBuffer::Swap(TBuffer& other) noexcept {
  std::swap(cursor_, other.cursor_);
  std::swap(data_, other.data_);
}

// --- life and properties ------------------------------------------------------------------

TKivDataSet::TKivDataSet(TKivComponent* owner) : TKivComponent(owner) {}

// Close may throw part way through, so InternalClose and ReleaseCursor run again afterwards. Both
// are harmless on an already closed dataset.
TKivDataSet::~TKivDataSet() {
  try {
    Close();
  } catch (const std::exception&) {
    // A destructor has no one to report to; what follows lets go of the
    // cursor and the database regardless.
  }
  InternalClose();
  ReleaseCursor();
  if (database_ != nullptr) {
    // The database is let go directly rather than through SetConnectionFlag. Zeroing the flags
    // drops every hold at once, whichever bits were set.
    TKivDatabase* database = database_;
    database_ = nullptr;
    connectionFlags_ = 0;
    database->UnregisterDataSet(*this);
    try {
      if (database->Session() != nullptr) database->Session()->ReleaseDatabase(*database);
    } catch (const std::exception&) {
      // As above.
    }
  }
}

void TKivDataSet::CheckActive() const {
  if (!Active()) KivDatabaseError(KivMsg::kClosedDatasetOperation);
}

void TKivDataSet::CheckInactive() const {
  if (Active()) KivDatabaseError(KivMsg::kOpenDatasetOperation);
}

// The name cannot change while the dataset is open or while any connection hold keeps a database.
// inMemory_ follows the name, matched without regard to case against kMemoryDatabaseName.
void TKivDataSet::SetDatabaseName(std::string_view name) {
  CheckInactive();
  if (database_ != nullptr) KivDatabaseError(KivMsg::kOpenDatabaseOperation);
  databaseName_ = std::string(name);
  inMemory_ = KivPlatform::AnsiSameText(name, kMemoryDatabaseName);
}

// Turning the flag on also replaces the database name. Turning it off clears only the flag and
// keeps the name.
void TKivDataSet::SetInMemory(bool on) {
  CheckInactive();
  if (on)
    SetDatabaseName(kMemoryDatabaseName);
  else
    inMemory_ = false;
}

void TKivDataSet::SetSessionName(std::string_view name) {
  CheckInactive();
  sessionName_ = std::string(name);
}

// --- holding the database ---------------------------------------------------------------

void TKivDataSet::SetConnectionFlag(TKivConnectionFlag flag, bool on) {
  // Each flag is one bit of connectionFlags_. The database is acquired when the first bit is set
  // and released when the last is cleared. For example, with flags 0, setting cfOpen acquires it;
  // a TConnectionHold then only adds its bit; clearing cfOpen keeps the database until the hold
  // ends.
  const auto bit = static_cast<uint8_t>(1u << flag);
  if (on) {
    // Setting a bit already set is a no-op, so the database is never acquired twice.
    if ((connectionFlags_ & bit) != 0) return;
    if (connectionFlags_ == 0) {
      TKivSessionList& list = TKivSessionList::Instance();
      TKivSession& session = list.SessionByName(sessionName_);
      if (!session.IsDefault() && session.LookupDatabase(databaseName_, Owner()) == nullptr) {
        // A database component declared for a named session may still sit
        // in the default session (it attaches where its SessionName points
        // only when it connects).
        TKivDatabase* stray = list.DefaultSession().LookupDatabase(databaseName_, Owner());
        // Only a stray that is neither temporary nor connected is moved, and only into an existing
        // session other than the one it sits in.
        if (stray != nullptr && !stray->Temporary() && !stray->Connected()) {
          TKivSession* own = list.LookupSession(stray->SessionName());
          if (own != nullptr && own != stray->Session()) stray->MoveToSession(*own);
        }
      }
      TKivDatabase* database = session.AcquireDatabase(databaseName_, Owner());
      // On failure the flags stay unchanged, so the dataset remains without a database.
      if (database == nullptr) KivRaiseFmt(11245, KivMsg::kCannotOpenDatabase, {databaseName_});
      database->RegisterDataSet(*this);
      database_ = database;
    }
    connectionFlags_ = static_cast<uint8_t>(connectionFlags_ | bit);
    return;
  }
  // Clearing a bit that is not set does nothing.
  if ((connectionFlags_ & bit) == 0) return;
  connectionFlags_ = static_cast<uint8_t>(connectionFlags_ & ~bit);
  // The database is released only when the last bit goes and a database is actually held.
  if (connectionFlags_ != 0 || database_ == nullptr) return;
  TKivDatabase* database = database_;
  database_ = nullptr;
  database->UnregisterDataSet(*this);
  if (database->Session() != nullptr) database->Session()->ReleaseDatabase(*database);
}

// The dataset ends up inactive with no buffers, cursor or flags even when Close fails. The
// database is unregistered but not released to its session.
void TKivDataSet::DatabaseGone() {
  try {
    ReleaseConnection();
  } catch (const std::exception&) {
    // The database is going away; the dataset ends up closed either way.
  }
  InternalClose();
  ReleaseCursor();
  state_ = dsInactive;
  if (database_ != nullptr) database_->UnregisterDataSet(*this);
  database_ = nullptr;
  connectionFlags_ = 0;
}

void TKivDataSet::ReleaseConnection() {
  Close();
}

// --- cursors ----------------------------------------------------------------------------

TKivDataSet::TCursorGrant TKivDataSet::AcquireCursor() {
  // An empty grant: with it Open finds no cursor and raises 20001.
  return TCursorGrant{};
}

// Only an owned cursor is destroyed; a borrowed one is merely forgotten.
void TKivDataSet::ReleaseCursor() {
  cursor_ = nullptr;
  ownedCursor_.reset();
}

void TKivDataSet::RequireCursor(int32_t nativeError) const {
  if (cursor_ == nullptr) KivRaise(nativeError, KivMsg::kNilPointer);
}

// --- open and close ---------------------------------------------------------------------

void TKivDataSet::SetActive(bool active) {
  if (active)
    Open();
  else
    Close();
}

// A no-op when already open. The sequence is: hold cfOpen, obtain a cursor, build buffers and
// definitions, then read the first record. A failure at any step before browsing undoes everything
// and drops the hold.
void TKivDataSet::Open() {
  if (Active()) return;
  positionRestoreSuppressed_ = false;
  SetConnectionFlag(cfOpen, true);
  try {
    // Only ever sets readOnly_ here; it is not cleared on open.
    if (database_->ReadOnly) readOnly_ = true;
    // A cursor kept by a previous Close (keepCursorOnClose_) is reused as it stands.
    if (cursor_ == nullptr) {
      TCursorGrant grant = AcquireCursor();
      if (grant.Owned != nullptr) {
        ownedCursor_ = std::move(grant.Owned);
        cursor_ = ownedCursor_.get();
      } else {
        cursor_ = grant.Borrowed;
      }
      if (cursor_ == nullptr) KivRaise(20001, KivMsg::kErrorCreatingTableHandle);
    }
    InternalOpen();
  } catch (...) {
    InternalClose();
    ReleaseCursor();
    engineFieldDefs_ = KivNoFieldDefs();
    engineIndexDefs_.Clear();
    engineConstraintDefs_.Clear();
    SetConnectionFlag(cfOpen, false);
    throw;
  }
  // The state becomes dsBrowse only after InternalOpen succeeded, so Close below can undo a failed
  // first read.
  state_ = dsBrowse;
  // Stand on the first record, as the framework's first fetch does (a kept
  // cursor may stand anywhere).
  try {
    cursor_->SetToBeginning();
    // check=true turns an engine error into exception 10026, which the catch turns into Close.
    if (GetRecord(fetch_.data(), nmNext, true, false) == grOK) {
      TakeFetched();
      bof_ = true;
      eof_ = false;
    } else {
      SetEmpty();
    }
  } catch (...) {
    Close();
    throw;
  }
}

// Definitions come first because RebuildIndexKeyFields and the buffers depend on the cursor's
// metadata. Field objects are deferred: fieldsMade_ false lets MakeFields build them on first use.
void TKivDataSet::InternalOpen() {
  ReadFieldDefsFromCursor();
  RebuildIndexKeyFields();
  fields_.clear();
  fieldsMade_ = false;
  InstallFilter();
  active_.Allocate(*cursor_);
  fetch_.Allocate(*cursor_);
  before_.Allocate(*cursor_);
  saved_.Allocate(*cursor_);
  cursor_->CurrentBuffer = active_.data();
  cursor_->OldBuffer = nullptr;
  AfterCursorOpened();
  hasCurrent_ = false;
  bof_ = eof_ = true;
  modified_ = false;
  currentRecordPreloaded_ = false;
  // Tells the first GetRecord not to reposition the cursor onto a record that was never read.
  firstFetch_ = true;
}

void TKivDataSet::RebuildIndexKeyFields() {
  indexKeyFields_.clear();
  // With no index there are no key fields. An index name missing from the index definitions raises
  // 10325.
  if (cursor_->IndexName().empty()) return;
  const TKivIndexDef* index = cursor_->IndexDefs().FindByName(cursor_->IndexName());
  if (index == nullptr) KivRaiseFmt(10325, KivMsg::kCannotFindIndex, {cursor_->IndexName()});
  for (int32_t i = 0; i < index->ColumnCount(); ++i)
    indexKeyFields_.push_back(index->Column(i).FieldName);
}

// Produces one definition per cursor field, in cursor order. The NOT NULL check uses the table
// field named by BaseFieldNo when that is a valid table index, else the field's own name;
// BaseFieldNo -1, for example, falls back to the field's own name.
void TKivDataSet::DescribeFields(const TKivLocalCursor& cursor, TKivDataFieldDefs& out) {
  out.Clear();
  const TKivFieldDefs& fields = cursor.FieldDefs();
  const TKivFieldDefs& table = cursor.TableFieldDefs();
  out.Reserve(fields.Count());
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TKivFieldDef& field = *fields.GetFieldDef(i);
    const int32_t base = field.BaseFieldNo;
    const std::string& baseName =
        base >= 0 && base < table.Count() ? table.GetFieldDef(base)->Name : field.Name;
    out.Add(field.Name, PlatformTypeOf(field.FieldType()), field.Size(),
            HasNotNullConstraint(cursor.ConstraintDefs(), baseName));
  }
}

void TKivDataSet::ReadFieldDefsFromCursor() {
  fieldDefs_.Clear();
  // definitionsReady_ is cleared by InternalClose, so each reopen initialises the cursor's
  // definitions again unless something set it in between.
  if (!definitionsReady_) cursor_->InitFieldDefs();
  engineFieldDefs_ = cursor_->SharedFieldDefs();
  engineIndexDefs_.Assign(cursor_->IndexDefs());
  engineConstraintDefs_.Assign(cursor_->ConstraintDefs());
  DescribeFields(*cursor_, fieldDefs_);
}

// If acquiring the database throws here, the destructor never runs and no bit is left set.
TKivDataSet::TConnectionHold::TConnectionHold(TKivDataSet& dataSet, TKivConnectionFlag flag)
    : dataSet_(dataSet), flag_(flag) {
  dataSet_.SetConnectionFlag(flag_, true);
}

TKivDataSet::TConnectionHold::~TConnectionHold() {
  try {
    dataSet_.SetConnectionFlag(flag_, false);
  } catch (const std::exception&) {
    // Letting go fails only while a database without KeepConnection
    // disconnects, which leaves it disconnected anyway.
  }
}

void TKivDataSet::CreateFields() const {
  fields_.clear();
  // A field belongs to its dataset, which a const accessor only looks at;
  // making the fields is part of answering it.
  auto& self = const_cast<TKivDataSet&>(*this);
  try {
    // Relies on fieldDefs_ having one entry per engine definition in the same order, which
    // DescribeFields guarantees.
    fields_.reserve(static_cast<size_t>(engineFieldDefs_->Count()));
    for (int32_t i = 0; i < engineFieldDefs_->Count(); ++i) {
      const TKivFieldDef& field = *engineFieldDefs_->GetFieldDef(i);
      const TKivDataFieldDef& def = fieldDefs_[i];
      fields_.push_back(std::make_unique<TKivField>(self, i, field.Name, def.DataType, def.Size,
                                                    def.Required, field.DataType()));
    }
  } catch (...) {
    fields_.clear();  // all or none: the next use tries again
    throw;
  }
  // Set only once every field exists, so a failure leaves the fields to be built again.
  fieldsMade_ = true;
}

void TKivDataSet::InstallFilter() {
  // The partial-compare flag is inverted on the way in: FilterNoPartialCompare true passes false.
  if (Filtered && !Filter.empty())
    cursor_->SetFilter(Filter, !FilterNoPartialCompare, FilterCaseInsensitive);
  else
    cursor_->ClearFilter();
}

void TKivDataSet::Close() {
  if (!Active()) return;
  // An edit in progress is cancelled, never posted, on close.
  if (state_ == dsEdit || state_ == dsInsert) Cancel();
  // InternalClose runs before the cursor is released because it clears the cursor's buffer
  // pointers.
  InternalClose();
  if (!keepCursorOnClose_) ReleaseCursor();
  state_ = dsInactive;
  SetConnectionFlag(cfOpen, false);
  engineFieldDefs_ = KivNoFieldDefs();
  engineIndexDefs_.Clear();
  engineConstraintDefs_.Clear();
}

void TKivDataSet::InternalClose() {
  fields_.clear();
  fieldsMade_ = true;  // a closed dataset has no fields to make
  if (cursor_ != nullptr) {
    // A kept cursor must not keep pointing at buffers about to be freed.
    cursor_->CurrentBuffer = nullptr;
    cursor_->OldBuffer = nullptr;
  }
  active_.Reset();
  fetch_.Reset();
  before_.Reset();
  saved_.Reset();
  indexKeyFields_.clear();
  definitionsReady_ = false;
  hasCurrent_ = false;
  bof_ = eof_ = true;
  modified_ = false;
}

// --- fields -----------------------------------------------------------------------------

TKivField* TKivDataSet::FindField(std::string_view name) const {
  // Builds the fields if needed, then does a linear search without regard to case. The first match
  // wins, and the result is null when no field matches.
  MakeFields();
  for (const auto& field : fields_)
    if (KivPlatform::AnsiSameText(field->FieldName(), name)) return field.get();
  return nullptr;
}

int32_t TKivDataSet::FieldIndexByName(std::string_view name) const {
  // The field objects are made from these definitions, one per entry.
  const int32_t index = engineFieldDefs_->IndexOfName(name);
  if (index < 0) KivDatabaseErrorFmt(KivMsg::kFieldNamedNotFound, {name});
  return index;
}

TKivField& TKivDataSet::FieldByName(std::string_view name) const {
  TKivField* field = FindField(name);
  if (field == nullptr) KivDatabaseErrorFmt(KivMsg::kFieldNamedNotFound, {name});
  return *field;
}

// --- fetching and navigation ------------------------------------------------------------

TKivRecordID TKivDataSet::ActiveRecordID() const {
  // The record ID that GetRecord stored at BookmarkOffset when the active record was fetched.
  return LoadRecordID(active_.data() + cursor_->BookmarkOffset());
}

// The fetched record becomes active without a copy, and the old active buffer becomes the next
// fetch target. CurrentBuffer is repointed because active_.data() has changed.
void TKivDataSet::TakeFetched() {
  active_.Swap(fetch_);
  cursor_->CurrentBuffer = active_.data();
  hasCurrent_ = true;
}

void TKivDataSet::SetEmpty() {
  hasCurrent_ = false;
  bof_ = eof_ = true;
}

TKivGetResult TKivDataSet::GetRecord(uint8_t* buffer, TKivNavigationMode mode, bool check,
                                     bool restorePosition) {
  RequireCursor(10041);
  // A preloaded record serves only nmCurrent, and any call consumes the flag.
  if (currentRecordPreloaded_ && mode == nmCurrent) {
    currentRecordPreloaded_ = false;
    // The copy is skipped when source and target are the same buffer.
    if (cursor_->CurrentBuffer != buffer)
      std::memcpy(buffer, cursor_->CurrentBuffer, static_cast<size_t>(cursor_->RecordBufferSize()));
    return grOK;
  }
  currentRecordPreloaded_ = false;
  // The cursor may have moved since the active record was read, for instance by RecNo or a failed
  // fetch. A relative move therefore starts from the active record, but only when browsing with a
  // current record and past the first fetch.
  if (restorePosition && !positionRestoreSuppressed_ && !firstFetch_ && hasCurrent_ &&
      state_ == dsBrowse)
    cursor_->SetPosition(ActiveRecordID(), false, false);
  firstFetch_ = false;

  TKivNavigationResult result;
  {
    TCurrentBufferSwap swap(*cursor_, buffer, active_.data());
    result = cursor_->GetRecord(mode);
  }
  switch (result) {
    case nrFound: {
      uint8_t* bookmark = buffer + cursor_->BookmarkOffset();
      StoreRecordID(bookmark, cursor_->RecordID());
      // The byte after the record ID is set to 0, marking a record read from the table.
      bookmark[kRecordIDSize] = 0;  // a record read from the table
      return grOK;
    }
    case nrBeginning:
      return grBOF;
    case nrEnd:
      return grEOF;
    case nrError:
      break;
  }
  // Only nrError reaches here: with check=true it raises 10026, otherwise the caller gets grError.
  if (check) KivRaise(10026, KivMsg::kCannotRetrieveRecord);
  return grError;
}

// Leaves edit mode by posting a changed record and cancelling an unchanged one. Other states pass
// through untouched.
void TKivDataSet::CheckBrowseMode() {
  CheckActive();
  if (state_ != dsEdit && state_ != dsInsert) return;
  if (modified_)
    Post();
  else
    Cancel();
}

// Errors yield false rather than an exception, and the bof and eof flags are left to the caller.
bool TKivDataSet::FetchFirstUnchecked() {
  cursor_->SetToBeginning();
  if (GetRecord(fetch_.data(), nmNext, false, false) != grOK) return false;
  TakeFetched();
  return true;
}

void TKivDataSet::First() {
  CheckBrowseMode();
  cursor_->SetToBeginning();
  if (GetRecord(fetch_.data(), nmNext, true, false) == grOK) {
    TakeFetched();
    bof_ = true;
    eof_ = false;
  } else {
    SetEmpty();
  }
}

void TKivDataSet::Last() {
  CheckBrowseMode();
  cursor_->SetToEnd();
  if (GetRecord(fetch_.data(), nmPrior, true, false) == grOK) {
    TakeFetched();
    bof_ = false;
    eof_ = true;
  } else {
    SetEmpty();
  }
}

void TKivDataSet::Next() {
  CheckBrowseMode();
  // There is no move at the end or without a current record. On a non-OK result the active record
  // stays current and only eof_ is set.
  if (eof_ || !hasCurrent_) return;
  if (GetRecord(fetch_.data(), nmNext, true, true) == grOK) {
    TakeFetched();
    bof_ = false;
  } else {
    eof_ = true;
  }
}

void TKivDataSet::Prior() {
  CheckBrowseMode();
  if (bof_ || !hasCurrent_) return;
  if (GetRecord(fetch_.data(), nmPrior, true, true) == grOK) {
    TakeFetched();
    eof_ = false;
  } else {
    bof_ = true;
  }
}

// 0 when closed; otherwise the cursor's count, narrowed to int32_t.
int32_t TKivDataSet::RecordCount() {
  if (!Active() || cursor_ == nullptr) return 0;
  return static_cast<int32_t>(cursor_->GetRecordCount());
}

int32_t TKivDataSet::RecNo() {
  if (!Active() || state_ == dsInsert || !hasCurrent_) return -1;
  // Repositions onto the active record first, since the cursor may stand elsewhere.
  cursor_->SetPosition(ActiveRecordID(), false, false);
  return static_cast<int32_t>(cursor_->GetRecNo());
}

void TKivDataSet::SetRecNo(int32_t recNo) {
  CheckBrowseMode();
  cursor_->SetRecNo(recNo);
  // On a non-OK result the active record and the flags stay as they were.
  if (GetRecord(fetch_.data(), nmCurrent, true, false) == grOK) {
    TakeFetched();
    bof_ = eof_ = false;
  }
}

// The flags are cleared even on a closed dataset. The refresh tries the old record, then the one
// after it, then the one before, and the first hit wins. For example, if another cursor deleted
// the active record, nmCurrent fails and nmNext yields its successor. Failing all three, it falls
// back to the first record, else to an empty dataset.
void TKivDataSet::Refresh() {
  currentRecordPreloaded_ = false;
  positionRestoreSuppressed_ = false;
  if (!Active()) return;
  CheckBrowseMode();
  InstallFilter();
  // Records other cursors added or removed since the list was built.
  cursor_->ResetMatchList();

  bool found = false;
  if (hasCurrent_) {
    const TKivRecordID id = ActiveRecordID();
    for (TKivNavigationMode mode : {nmCurrent, nmNext, nmPrior}) {
      // Repositioned before each try, so each mode starts from the old record rather than where
      // the last attempt left the cursor.
      cursor_->SetPosition(id, false, false);
      if (GetRecord(fetch_.data(), mode, false, false) == grOK) {
        found = true;
        break;
      }
    }
  }
  if (found) {
    TakeFetched();
    bof_ = eof_ = false;
  } else if (FetchFirstUnchecked()) {
    bof_ = true;
    eof_ = false;
  } else {
    SetEmpty();
  }
}
