// Cursors: buffers, position, field access, open and close, metadata,
// projection and conditions. Navigation, posting and locks are in
// KivLocalCursorNav.cpp.
#include <cstring>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "platform/KivText.h"
#include "storage/KivLocalEngine.h"
#include "storage/KivStorageHooks.h"
#include "value/KivVariant.h"

// --- TKivCursor -------------------------------------------------------------------

TKivCursor::TKivCursor() : tableFields_(KivNoFieldDefs()), projectedFields_(KivNoFieldDefs()) {}

TKivCursor::~TKivCursor() = default;

TKivSessionID TKivCursor::SessionID() const {
  return Session != nullptr ? Session->SessionID : kNoSession;
}

void TKivCursor::SetBufferInfo(int32_t firstFieldOffset, int32_t recordSize) {
  firstFieldOffset_ = firstFieldOffset;
  bookmarkOffset_ = recordSize;
  recordBufferSize_ = recordSize + kCursorBufferExtra;
}

uint8_t* TKivCursor::AllocRecordBuffer() {
  KIV_ASSERT(recordBufferSize_ > 0);
  const auto size = static_cast<size_t>(recordBufferSize_);
  if (!spareBuffer_) spareBuffer_ = TKivMemBlock(size);
  return TKivMemoryManager::Instance().Allocate(size);
}

void TKivCursor::FreeRecordBuffer(uint8_t*& buffer) {
  TKivMemoryManager::Instance().Free(buffer);
}

uint8_t* TKivCursor::KeyBuffer() {
  KIV_ASSERT(bookmarkOffset_ > 0);
  if (!keyBuffer_) {
    keyBuffer_ = TKivMemBlock(static_cast<size_t>(bookmarkOffset_), true);
    std::memset(keyBuffer_.data(), 0xFF, static_cast<size_t>(firstFieldOffset_));
  }
  return keyBuffer_.data();
}

uint8_t* TKivCursor::WorkBuffer() {
  const auto size = static_cast<size_t>(recordBufferSize_ > 0 ? recordBufferSize_ : 1);
  if (workBuffer_.size() < size) workBuffer_ = TKivMemBlock(size);
  return workBuffer_.data();
}

void TKivCursor::SetPosition(TKivRecordID id, bool atBeginning, bool atEnd) {
  recordID_ = id;
  atBeginning_ = atBeginning;
  atEnd_ = atEnd;
}

TKivCursorBookmark TKivCursor::GetBookmark() const {
  TKivCursorBookmark bookmark{};
  bookmark[0] = atBeginning_ ? 1 : 0;
  bookmark[1] = atEnd_ ? 1 : 0;
  StoreRecordID(bookmark.data() + 2, recordID_);
  return bookmark;
}

void TKivCursor::GotoBookmark(const TKivCursorBookmark& bookmark) {
  SetPosition(LoadRecordID(bookmark.data() + 2), bookmark[0] != 0, bookmark[1] != 0);
}

void TKivCursor::SetIndexName(std::string_view name) {
  const TKivIndexDef* def = name.empty() ? nullptr : indexDefs_.FindByName(name);
  const int32_t id = def != nullptr ? def->ObjectID : -1;
  indexName_ = std::string(name);
  // The match list holds the records in the cursor's order.
  if (id != indexID_) ResetMatchList();
  indexID_ = id;
}

bool TKivCursor::HasConditions() const {
  return filterExpression_ != nullptr || conditionExpression_ != nullptr ||
         static_cast<bool>(filterCallback_) || static_cast<bool>(rangeStart_.Buffer) ||
         static_cast<bool>(rangeEnd_.Buffer);
}

int32_t TKivCursor::BaseFieldNo(int32_t fieldNo) const {
  return projectedFields_->GetFieldDef(fieldNo)->BaseFieldNo;
}

bool TKivCursor::GetFieldData(int32_t fieldNo, void* destination, const uint8_t* buffer) const {
  if (fieldNo < 0 || fieldNo >= projectedFields_->Count())
    KivRaiseFmt(10005, KivMsg::kInvalidFieldNumber, {fieldNo, projectedFields_->Count()});
  return ::GetFieldData(BaseFieldNo(fieldNo), *tableFields_, destination, buffer);
}

void TKivCursor::SetFieldData(int32_t fieldNo, const void* source, uint8_t* buffer) const {
  if (fieldNo < 0 || fieldNo >= projectedFields_->Count())
    KivRaiseFmt(10006, KivMsg::kInvalidFieldNumber, {fieldNo, projectedFields_->Count()});
  ::SetFieldData(BaseFieldNo(fieldNo), *tableFields_, source, buffer);
}

void TKivCursor::GetFieldValue(TKivVariant& value, int32_t fieldNo, bool projected) const {
  const TKivFieldDefs& list = projected ? *projectedFields_ : *tableFields_;
  if (fieldNo < 0 || fieldNo >= list.Count())
    KivRaiseFmt(projected ? 10737 : 10317, KivMsg::kInvalidFieldNumber, {fieldNo, list.Count()});
  const int32_t tableNo = projected ? BaseFieldNo(fieldNo) : fieldNo;
  const TKivFieldDef& field = *tableFields_->GetFieldDef(tableNo);
  KIV_ASSERT(CurrentBuffer != nullptr);
  // BLOB content is read through streams, not through a value.
  if (IsNullFlagSet(tableNo, CurrentBuffer) || IsLargeObjectType(field.DataType())) {
    value.Clear(field.DataType());
    return;
  }
  // The copy below replaces the value whole; its block is kept for it when
  // large enough, so a value read row after row allocates once.
  const uint8_t* data = CurrentBuffer + field.Offset();
  int32_t size = field.DataSize();
  if (IsWideStringType(field.DataType())) {
    int32_t units = 0;
    while (2 * units + 1 < size && (data[2 * units] != 0 || data[2 * units + 1] != 0)) ++units;
    size = std::min(size, 2 * (units + 1));
  } else if (IsStringType(field.DataType())) {
    const void* zero = std::memchr(data, 0, static_cast<size_t>(size));
    if (zero != nullptr) size = static_cast<int32_t>(static_cast<const uint8_t*>(zero) - data) + 1;
  }
  value.SetData(data, size, field.DataType(), true);
}

void TKivCursor::SetFieldValue(const TKivVariant& value, int32_t fieldNo, uint8_t* buffer,
                               bool projected) const {
  const TKivFieldDefs& list = projected ? *projectedFields_ : *tableFields_;
  if (fieldNo < 0 || fieldNo >= list.Count())
    KivRaiseFmt(projected ? 10738 : 10318, KivMsg::kInvalidFieldNumber, {fieldNo, list.Count()});
  const int32_t tableNo = projected ? BaseFieldNo(fieldNo) : fieldNo;
  const TKivFieldDef& field = *tableFields_->GetFieldDef(tableNo);
  if (IsLargeObjectType(field.DataType()))
    KivRaiseFmt(projected ? 11591 : 11589, KivMsg::kBlobValueNotAllowed, {fieldNo, TableName});
  if (value.IsNull()) {
    SetNullFlag(true, tableNo, buffer);
    return;
  }
  TKivVariant converted;
  const TKivVariant* source = &value;
  if (value.DataType() != field.DataType()) {
    converted = ConvertValue(value.DataType(), value.Data(), value.DataSize(), field.DataType());
    source = &converted;
    if (converted.IsNull()) {
      SetNullFlag(true, tableNo, buffer);
      return;
    }
  }
  if (IsStringType(field.DataType()) || source->DataSize() >= field.DataSize()) {
    ::SetFieldData(tableNo, *tableFields_, source->Data(), buffer);
    return;
  }
  // A shorter byte string fills the front of its slot; the rest is zero.
  std::memset(buffer + field.Offset(), 0, static_cast<size_t>(field.DataSize()));
  std::memcpy(buffer + field.Offset(), source->Data(), static_cast<size_t>(source->DataSize()));
  SetNullFlag(false, tableNo, buffer);
}

void TKivCursor::ReleaseState() {
  spareBuffer_.Reset();
  workBuffer_.Reset();
  matchList_.Clear();
  filterExpression_.reset();
  conditionExpression_.reset();
  filterCallback_ = nullptr;
  rangeStart_ = TKivRangeKey{};
  rangeEnd_ = TKivRangeKey{};
  keyBuffer_.Reset();
  KeyFieldCount = 0;
  if (!ProjectionFixed) projectedFields_ = KivNoFieldDefs();
  tableFields_ = KivNoFieldDefs();
  indexDefs_.Clear();
  constraintDefs_.Clear();
}

// --- TKivLocalCursor: table management ----------------------------------------------

TKivLocalCursor::~TKivLocalCursor() {
  try {
    Close();
  } catch (...) {
    // A destructor has no one to report to, and an escaping exception would
    // end the program. Detaching fails only for a cursor without session
    // (which never attached) or when memory runs out; the cursor's own
    // state is released either way.
  }
}

TKivTableData& TKivLocalCursor::RequireTable() const {
  if (tableData_ == nullptr) KivRaiseFmt(11643, KivMsg::kCursorNotOpen, {TableName});
  return *tableData_;
}

TKivDatabaseData& TKivLocalCursor::RequireDatabase(int32_t nativeError) const {
  if (Session == nullptr || Session->Database() == nullptr)
    KivRaise(nativeError, KivMsg::kNilPointer);
  return *Session->Database();
}

TKivTableData* TKivLocalCursor::FindTable(int32_t nativeError) {
  TKivDatabaseData& database = RequireDatabase(nativeError);
  TKivTableData* table =
      (InMemory || Temporary) ? database.FindTableData(*this) : database.OpenTableData(*this);
  if (table == nullptr) KivRaiseFmt(nativeError, KivMsg::kTableNotFound, {TableName});
  return table;
}

void TKivLocalCursor::CreateTable(TKivFieldDefs& fieldDefs, TKivIndexDefs& indexDefs,
                                  TKivConstraintDefs& constraintDefs) {
  Close();
  TKivDatabaseData& database = RequireDatabase(10523);
  if ((InMemory || Temporary) && database.FindTableData(*this) != nullptr) DropTable(false);
  TKivWriteLockGuard guard(database.DatabaseLock());
  TKivTableData* table =
      (InMemory || Temporary) ? database.CreateTableData(*this) : database.OpenTableData(*this);
  if (table == nullptr) KivRaise(10523, KivMsg::kNilPointer);
  for (int32_t i = 0; i < indexDefs.Count(); ++i) indexDefs.GetIndexDef(i)->RootPage = -1;
  try {
    table->CreateTable(*this, fieldDefs, constraintDefs, indexDefs);
  } catch (...) {
    // A table whose creation failed half way is not left in the database.
    database.RemoveTableData(table);
    throw;
  }
}

// A drop works on a table it found without attaching to it, so it holds the
// database's write lock from the lookup to the unlisting: cursors attach
// under that lock, so the table is not opened between the check for
// attached cursors and the unlisting. The table is freed only after that
// hold ended (see TKivDatabaseData::FreeDroppedTables).
void TKivLocalCursor::DropTable(bool ignoreReferences) {
  Close();
  TKivDatabaseData& database = RequireDatabase(10027);
  {
    TKivWriteLockGuard guard(database.DatabaseLock());
    TKivTableData* table = FindTable(10027);
    table->DropTable(Session, ignoreReferences, false);
  }
  database.FreeDroppedTables();
}

// Empty, alter and rename change a table they found without attaching to
// it, and wait for its write lock: a statement may hold the table for
// reading while it waits for the database lock to open its next table, so
// that wait happens with the database lock let go. The lookup pins the
// table under the database lock (a drop meanwhile unlists it but leaves it
// unfreed); the change runs under the table's write lock and then the
// database's, once the name still finds the same table (a drop or a
// rename may have come first). Cursors attach under the database lock, so
// none attaches between the check for attached cursors and the change.
void TKivLocalCursor::ChangeTable(int32_t nativeError,
                                  const std::function<void(TKivTableData&)>& change) {
  TKivDatabaseData& database = RequireDatabase(nativeError);
  TKivTableData* table = nullptr;
  {
    TKivWriteLockGuard guard(database.DatabaseLock());
    table = FindTable(nativeError);
    // A temporary table's changes take no table lock, and such a table goes
    // with its last cursor whatever pins it: all under this hold.
    if (table->IsTemporary()) {
      change(*table);
      return;
    }
    table->Pin();
  }
  struct TUnpin {
    TKivDatabaseData& database;
    TKivTableData& table;
    ~TUnpin() {
      table.Unpin();
      // A drop may have left the table for its last pin to free; a failure
      // to free leaves it handed over for the next caller.
      try {
        database.FreeDroppedTables();
      } catch (...) {
      }
    }
  } unpin{database, *table};
  TKivWriteLockGuard tableGuard(table->TableLock());
  TKivWriteLockGuard guard(database.DatabaseLock());
  if (FindTable(nativeError) != table)
    KivRaiseFmt(nativeError, KivMsg::kTableNotFound, {TableName});
  change(*table);
}

void TKivLocalCursor::EmptyTable() {
  ChangeTable(10073, [&](TKivTableData& table) { table.EmptyTable(*this); });
}

void TKivLocalCursor::RenameTable(std::string_view newName) {
  ChangeTable(10151, [&](TKivTableData& table) { table.RenameTable(*this, newName); });
  TableName = std::string(newName);
}

void TKivLocalCursor::AlterFields(const TKivFieldDefs& fields, const std::vector<int32_t>& sources,
                                  const std::vector<std::string>& notNull) {
  ChangeTable(31231,
              [&](TKivTableData& table) { table.AlterFields(*this, fields, sources, notNull); });
}

void TKivLocalCursor::AddForeignKey(const TKivConstraintDefForeignKey& /*def*/) {
  if (!isOpen_) KivRaiseFmt(11582, KivMsg::kTableNotFound, {TableName});
  if (!Exclusive) KivRaiseFmt(11583, KivMsg::kTableNotExclusive, {TableName});
  KivRaise(11394, KivMsg::kOperationNotSupported);
}

void TKivLocalCursor::DropConstraint(std::string_view /*name*/, bool /*ignoreReferences*/) {
  if (!isOpen_) KivRaiseFmt(11484, KivMsg::kTableNotFound, {TableName});
  if (!Exclusive) KivRaiseFmt(11486, KivMsg::kTableNotExclusive, {TableName});
  KivRaise(11394, KivMsg::kOperationNotSupported);
}

// --- open and close -----------------------------------------------------------------

void TKivLocalCursor::Open(TKivFieldDefs& fieldDefs, TKivIndexDefs& indexDefs,
                           TKivConstraintDefs& constraintDefs) {
  if (isOpen_) return;
  TKivDatabaseData& database = RequireDatabase(10028);
  TKivTableData* table = nullptr;
  {
    // Finding, creating and attaching are one step under the database lock:
    // two threads opening a missing table create it once, and a drop (which
    // checks for attached cursors and unlists under the same lock) cannot
    // free the table between finding and attaching. The table's own lock is
    // taken only after this lock is released.
    TKivWriteLockGuard guard(database.DatabaseLock());
    table = (InMemory || Temporary) ? database.FindTableData(*this) : database.OpenTableData(*this);
    if (table == nullptr) {
      if (!InMemory) KivRaiseFmt(10028, KivMsg::kTableNotFound, {TableName});
      table = database.CreateTableData(*this);
      try {
        table->CreateTable(*this, fieldDefs, constraintDefs, indexDefs);
      } catch (...) {
        database.RemoveTableData(table);
        throw;
      }
    } else {
      database.BeforeAttach(*table);
    }
    table->AttachCursor(*this);
  }
  tableData_ = table;
  attached_ = true;
  SetToBeginning();
  try {
    {
      TKivReadLockGuard guard(table->TableLock());
      indexDefs_.Assign(table->IndexManager()->IndexDefs());
      constraintDefs_.Assign(table->ConstraintManager()->ConstraintDefs());
    }
    matchList_.Clear();
    isOpen_ = true;
    InitFieldDefs();
  } catch (...) {
    Close();
    throw;
  }
}

void TKivLocalCursor::OpenOnTableData(TKivTableData& tableData) {
  if (isOpen_) return;
  tableData_ = &tableData;
  attached_ = false;
  SetToBeginning();
  {
    TKivReadLockGuard guard(tableData.TableLock());
    indexDefs_.Assign(tableData.IndexManager()->IndexDefs());
    constraintDefs_.Assign(tableData.ConstraintManager()->ConstraintDefs());
  }
  matchList_.Clear();
  isOpen_ = true;
  InitFieldDefs();
}

void TKivLocalCursor::Close() {
  TKivTableData* table = tableData_;
  const bool wasAttached = attached_;
  attached_ = false;
  tableData_ = nullptr;
  isOpen_ = false;
  // The table lets go of this cursor before its state is released: the
  // release may run out of memory (a fresh projection list), and a table
  // still holding a closed cursor could never be dropped again.
  try {
    DetachFrom(table, wasAttached);
  } catch (...) {
    ReleaseState();
    throw;
  }
  ReleaseState();
}

void TKivLocalCursor::DetachFrom(TKivTableData* table, bool wasAttached) {
  if (table == nullptr || !wasAttached) return;
  table->DetachCursor(*this);
  if (!DropOnClose || Session == nullptr || Session->Database() == nullptr) return;
  // Detached, this cursor no longer keeps the table alive: find it again
  // under the database lock before dropping it.
  TKivDatabaseData& database = *Session->Database();
  {
    TKivWriteLockGuard guard(database.DatabaseLock());
    TKivTableData* again = database.FindTableData(*this);
    if (again != nullptr && again->IsInMemory() && again->AttachedCursorCount() == 0)
      again->DropTable(Session, false, false);
  }
  database.FreeDroppedTables();
}

void TKivLocalCursor::InitFieldDefs() {
  TKivTableData& table = RequireTable();
  std::shared_ptr<const TKivFieldDefs> fields;
  {
    TKivReadLockGuard guard(table.TableLock());
    fields = table.FieldManager()->SharedFieldDefs();
    constraintDefs_.Assign(table.ConstraintManager()->ConstraintDefs());
  }
  KIV_ASSERT(fields->Count() > 0);
  tableFields_ = std::move(fields);
  SetBufferInfo(tableFields_->GetFieldDef(0)->Offset(), tableFields_->RecordSize());
  if (!ProjectionFixed || projectedFields_->Count() == 0) projectedFields_ = tableFields_;
  workBuffer_ = TKivMemBlock(static_cast<size_t>(recordBufferSize_));
}

void TKivLocalCursor::RefreshMetadata() {
  if (!isOpen_) return;
  {
    TKivReadLockGuard guard(RequireTable().TableLock());
    indexDefs_.Assign(tableData_->IndexManager()->IndexDefs());
    constraintDefs_.Assign(tableData_->ConstraintManager()->ConstraintDefs());
  }
  InitFieldDefs();
}

// --- indexes --------------------------------------------------------------------------

const TKivIndexDefs& TKivLocalCursor::GetIndexDefs() {
  if (tableData_ != nullptr) {
    TKivReadLockGuard guard(tableData_->TableLock());
    indexDefs_.Assign(tableData_->IndexManager()->IndexDefs());
  }
  return indexDefs_;
}

void TKivLocalCursor::AddIndex(const TKivIndexDef& def) {
  if (indexDefs_.FindByName(def.Name) != nullptr)
    KivRaiseFmt(20022, KivMsg::kIndexAlreadyExists, {def.Name});
  RequireTable().AddIndex(def, *this);
  RefreshMetadata();
}

void TKivLocalCursor::DropIndex(std::string_view name) {
  const TKivIndexDef* def = indexDefs_.FindByName(name);
  if (def == nullptr) KivRaiseFmt(20021, KivMsg::kIndexNotFoundForDelete, {name});
  if (def->ObjectID == indexID_) SetIndexName("");
  RequireTable().DropIndex(def->ObjectID, *this);
  RefreshMetadata();
}

void TKivLocalCursor::DropAllIndexes() {
  SetIndexName("");
  RequireTable().DropAllIndexes(*this);
  RefreshMetadata();
}

std::string TKivLocalCursor::FindIndexName(const std::vector<std::string>& fields,
                                           const std::vector<std::string>& orders,
                                           const std::vector<std::string>& cases) {
  if (fields.size() != orders.size())
    KivRaiseFmt(10276, KivMsg::kDifferentListsLength, {fields.size(), orders.size()});
  if (fields.size() != cases.size())
    KivRaiseFmt(10277, KivMsg::kDifferentListsLength, {fields.size(), cases.size()});
  TKivReadLockGuard guard(RequireTable().TableLock());
  const TKivIndexDefs& defs = tableData_->IndexManager()->IndexDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TKivIndexDef& def = *defs.GetIndexDef(i);
    if (def.ColumnCount() < static_cast<int32_t>(fields.size())) continue;
    bool fits = true;
    for (size_t k = 0; k < fields.size() && fits; ++k) {
      const TKivIndexColumn& column = def.Column(static_cast<int32_t>(k));
      fits = KivPlatform::AnsiSameText(column.FieldName, fields[k]) &&
             column.Descending == KivPlatform::AnsiSameText(orders[k], "DESC") &&
             column.CaseInsensitive == KivPlatform::AnsiSameText(cases[k], "NO_CASE");
    }
    if (fits) return def.Name;
  }
  return "";
}

// --- projection and conditions ----------------------------------------------------------

void TKivLocalCursor::SetProjection(const std::vector<std::string>& fieldNames,
                                    const std::vector<std::string>& aliases) {
  if (fieldNames.size() != aliases.size())
    KivRaiseFmt(10321, KivMsg::kDifferentListsLength, {fieldNames.size(), aliases.size()});
  if (fieldNames.empty()) KivRaise(10322, KivMsg::kNoProjectionFields);
  auto projected = std::make_shared<TKivFieldDefs>();
  for (size_t i = 0; i < fieldNames.size(); ++i) {
    const int32_t tableNo = tableFields_->IndexOfName(fieldNames[i]);
    if (tableNo < 0) KivRaiseFmt(10323, KivMsg::kCannotFindField, {fieldNames[i]});
    TKivFieldDef& entry = projected->InternalAddCreated();
    entry.Assign(*tableFields_->GetFieldDef(tableNo));
    entry.BaseFieldNo = tableNo;
    if (!aliases[i].empty()) entry.Name = aliases[i];
  }
  projectedFields_ = std::move(projected);
  // The dataset closes and reopens the cursor after projecting; the
  // projection must survive InitFieldDefs and Close.
  ProjectionFixed = true;
}

void TKivLocalCursor::SetFilter(std::unique_ptr<TKivRecordCondition> filter) {
  filterExpression_ = std::move(filter);
  ResetMatchList();
}

void TKivLocalCursor::SetFilter(std::string_view filterText, bool partialCompare,
                                bool caseInsensitive) {
  const TKivFilterParser parse = KivRegisteredFilterParser();
  // Only a program built without the expression layer has no parser.
  if (parse == nullptr) KivRaise(10888, KivMsg::kOperationNotSupported);
  SetFilter(parse(*this, filterText, partialCompare, caseInsensitive));
}

void TKivLocalCursor::ClearFilter() {
  if (conditionExpression_ != nullptr) return;
  filterExpression_.reset();
  ResetMatchList();
}

void TKivLocalCursor::SetFilterCallback(TKivFilterCallback callback) {
  filterCallback_ = std::move(callback);
  ResetMatchList();
}

void TKivLocalCursor::SetConditionExpression(std::unique_ptr<TKivRecordCondition> condition) {
  conditionExpression_ = std::move(condition);
}

void TKivLocalCursor::SetRange(const uint8_t* startKey, const uint8_t* endKey, bool startExclusive,
                               bool endExclusive, int32_t startFieldCount, int32_t endFieldCount) {
  KIV_ASSERT(indexID_ >= 0);
  const auto size = static_cast<size_t>(RecordSize());
  auto copyKey = [size](TKivRangeKey& key, const uint8_t* source, bool exclusive,
                        int32_t fieldCount) {
    key = TKivRangeKey{};
    if (source == nullptr) return;
    key.Buffer = TKivMemBlock(size);
    std::memcpy(key.Buffer.data(), source, size);
    key.Exclusive = exclusive;
    key.FieldCount = fieldCount;
  };
  copyKey(rangeStart_, startKey, startExclusive, startFieldCount);
  copyKey(rangeEnd_, endKey, endExclusive, endFieldCount);
  ResetMatchList();
}

void TKivLocalCursor::ClearRange() {
  rangeStart_ = TKivRangeKey{};
  rangeEnd_ = TKivRangeKey{};
  ResetMatchList();
}
