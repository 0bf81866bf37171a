// Table component: the table cursor, field and index definitions, index
// switching, and the whole-table operations.
#include "dataset/KivTable.h"

#include <algorithm>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "platform/KivText.h"
#include "storage/KivLocalEngine.h"

namespace {

// Engine names are at most 255 characters.
constexpr size_t kMaxNameLength = 255;

// Case-insensitive membership test (AnsiSameText). BuildEngineIndexDefs uses it to decide which
// columns of an index are named in its descending or case-insensitive lists.
bool ListContains(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& entry) {
    return KivPlatform::AnsiSameText(entry, name);
  });
}

}  // namespace

TKivTable::TKivTable(TKivComponent* owner) : TKivDataSet(owner) {}

// Close can throw; the destructor swallows standard exceptions so that destroying an open table
// never propagates one.
TKivTable::~TKivTable() {
  try {
    Close();
  } catch (const std::exception&) {
    // A destructor has no one to report to; the base lets go of the rest.
  }
}

// --- properties -------------------------------------------------------------------------

void TKivTable::SetTableName(std::string_view name) {
  // Every setter in this group refuses changes while the table is open, because these values only
  // take effect when a cursor is created.
  CheckInactive();
  tableName_ = std::string(name);
}

void TKivTable::SetExclusive(bool on) {
  CheckInactive();
  exclusive_ = on;
}

void TKivTable::SetMemoryTableAllocBy(int32_t slots) {
  CheckInactive();
  // The slot count is checked only by assertion; a non-positive value is not rejected at run time
  // otherwise.
  KIV_ASSERT(slots > 0);
  allocBy_ = slots;
}

void TKivTable::SetTemporary(bool on) {
  CheckInactive();
  temporary_ = on;
  // Turning Temporary on also points the table at the temporary database. Turning it off leaves
  // DatabaseName as it is.
  if (on) SetDatabaseName(kTempDatabaseName);
}

void TKivTable::CheckTableName() const {
  // A temporary table may be nameless: CreateFromDefinitions takes the name the cursor chose (see
  // the end of that method).
  if (tableName_.empty() && !temporary_) KivDatabaseError(KivMsg::kMissingTableName);
}

// --- definitions ------------------------------------------------------------------------

void TKivTable::BuildEngineFieldDefs(TKivFieldDefs& fields) const {
  const TKivDataFieldDefs& defs = FieldDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TKivDataFieldDef& def = defs[i];
    // Field names longer than the engine limit are cut to 255 characters rather than refused.
    fields.AddDatasetField(std::string_view(def.Name).substr(0, kMaxNameLength), def.DataType,
                           def.Size);
  }
}

// Translates the component's index definitions into engine index definitions. A primary index is
// always unique. An index-wide Descending or CaseInsensitive flag applies to every column;
// otherwise only the columns named in the lists get it. For example, Fields naming A and B,
// DescFields naming b, and Descending false gives A ascending and B descending, because the match
// ignores case.
void TKivTable::BuildEngineIndexDefs(TKivIndexDefs& indexes) const {
  for (int32_t i = 0; i < indexDefs_.Count(); ++i) {
    const TKivDataIndexDef& def = indexDefs_[i];
    const std::vector<std::string> columns = KivSplitFieldList(def.Fields);
    const std::vector<std::string> descending = KivSplitFieldList(def.DescFields);
    const std::vector<std::string> caseInsensitive = KivSplitFieldList(def.CaseInsFields);
    TKivIndexDef& index = indexes.InternalAddCreated();
    index.Name = def.Name.substr(0, kMaxNameLength);
    index.Primary = def.Primary;
    index.Unique = def.Unique || def.Primary;
    index.SetColumnCount(static_cast<int32_t>(columns.size()));
    for (size_t c = 0; c < columns.size(); ++c) {
      TKivIndexColumn& column = index.Column(static_cast<int32_t>(c));
      column.FieldName = columns[c];
      column.Descending = def.Descending || ListContains(descending, columns[c]);
      column.CaseInsensitive = def.CaseInsensitive || ListContains(caseInsensitive, columns[c]);
    }
  }
}

void TKivTable::ReadIndexDefs(const TKivLocalCursor& cursor) {
  // Cleared first so that repeated reads replace the definitions instead of appending duplicates.
  indexDefs_.Clear();
  const TKivIndexDefs& indexes = cursor.IndexDefs();
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TKivIndexDef& index = *indexes.GetIndexDef(i);
    // The engine's own indexes (temporary sort orders) are not the table's.
    if (index.Internal) continue;
    std::vector<std::string> columns;
    std::vector<std::string> descending;
    std::vector<std::string> caseInsensitive;
    for (int32_t c = 0; c < index.ColumnCount(); ++c) {
      const TKivIndexColumn& column = index.Column(c);
      columns.push_back(column.FieldName);
      if (column.Descending) descending.push_back(column.FieldName);
      if (column.CaseInsensitive) caseInsensitive.push_back(column.FieldName);
    }
    TKivDataIndexDef& def = indexDefs_.Add(index.Name, KivJoinFieldList(columns));
    def.DescFields = KivJoinFieldList(descending);
    def.CaseInsFields = KivJoinFieldList(caseInsensitive);
    def.Primary = index.Primary;
    def.Unique = index.Unique;
  }
}

// The base reads the field definitions; the table also refreshes its index definitions from the
// same open cursor.
void TKivTable::ReadFieldDefsFromCursor() {
  TKivDataSet::ReadFieldDefsFromCursor();
  ReadIndexDefs(*Cursor());
}

// When value is an index name, or empty, it is returned unchanged. For a field list, it returns
// the first index whose columns match the wanted fields in count and order, ignoring case;
// direction and case flags are not compared. So A;B matches an index on A,B but not one on B,A.
// With no match, the field list itself comes back.
std::string TKivTable::ResolveIndexName(const TKivLocalCursor& cursor, std::string_view value,
                                        bool fieldList) {
  if (!fieldList || value.empty()) return std::string(value);
  const std::vector<std::string> wanted = KivSplitFieldList(value);
  const TKivIndexDefs& indexes = cursor.IndexDefs();
  for (int32_t i = 0; i < indexes.Count(); ++i) {
    const TKivIndexDef& index = *indexes.GetIndexDef(i);
    if (index.ColumnCount() != static_cast<int32_t>(wanted.size())) continue;
    bool same = true;
    for (int32_t c = 0; c < index.ColumnCount() && same; ++c)
      same = KivPlatform::AnsiSameText(index.Column(c).FieldName, wanted[static_cast<size_t>(c)]);
    if (same) return index.Name;
  }
  return std::string(value);
}

// --- the table cursor -------------------------------------------------------------------

std::unique_ptr<TKivLocalCursor> TKivTable::NewCursor(int32_t nilNative) const {
  // nilNative is the error code raised when there is no connected engine session. The cursor is
  // only configured here, not opened, so callers can override ReadOnly and Exclusive before using
  // it.
  if (Database() == nullptr || Database()->EngineSession() == nullptr)
    KivRaise(nilNative, KivMsg::kNilPointer);
  auto cursor = std::make_unique<TKivLocalCursor>();
  cursor->Session = Database()->EngineSession();
  cursor->TableName = tableName_;
  cursor->Exclusive = exclusive_;
  cursor->ReadOnly = ReadOnly();
  cursor->InMemory = InMemory();
  cursor->Temporary = temporary_;
  cursor->AllocBy = allocBy_;
  return cursor;
}

std::unique_ptr<TKivLocalCursor> TKivTable::OpenTableCursor() {
  std::unique_ptr<TKivLocalCursor> cursor = NewCursor(10915);
  TKivFieldDefs fields;
  TKivIndexDefs indexes;
  TKivConstraintDefs constraints;
  // Empty definition lists are passed when the component has none, so the cursor works from the
  // table as stored.
  if (!FieldDefs().Empty()) BuildEngineFieldDefs(fields);
  if (!indexDefs_.Empty()) BuildEngineIndexDefs(indexes);
  cursor->Open(fields, indexes, constraints);
  // After the open, the component adopts the cursor's ReadOnly flag.
  SetReadOnly(cursor->ReadOnly);
  return cursor;
}

TKivDataSet::TCursorGrant TKivTable::AcquireCursor() {
  CheckTableName();
  std::unique_ptr<TKivLocalCursor> cursor = OpenTableCursor();
  ReadIndexDefs(*cursor);
  // IndexFieldNames takes precedence over IndexName when both could apply; SwitchIndex keeps at
  // most one of them non-empty.
  const bool byFields = !indexFieldNames_.empty();
  const std::string index =
      ResolveIndexName(*cursor, byFields ? indexFieldNames_ : indexName_, byFields);
  if (!index.empty()) cursor->SetIndexName(index);
  // The cursor read the table's definitions as it opened, a moment ago;
  // reading them again for the open that follows would copy them twice.
  definitionsReady_ = true;
  TCursorGrant grant;
  grant.Owned = std::move(cursor);
  return grant;
}

void TKivTable::InitFieldDefs() {
  // When the table is open, its live cursor is the source. Otherwise a connection is held just
  // long enough to open a throwaway cursor, which is freed when this method returns.
  if (Active()) {
    ReadFieldDefsFromCursor();
    return;
  }
  CheckTableName();
  TConnectionHold hold(*this, cfFieldDefs);
  std::unique_ptr<TKivLocalCursor> cursor = OpenTableCursor();
  DescribeFields(*cursor, FieldDefs());
  ReadIndexDefs(*cursor);
}

// A table with its own database component asks that component. Otherwise the database is acquired
// by name through the session list. Any failure to find the session or database answers false, and
// TRelease gives the hold back on every path out, including exceptions from TableExists.
bool TKivTable::Exists() {
  if (tableName_.empty()) return false;
  if (Database() != nullptr) return Database()->TableExists(tableName_);
  TKivSession* session = nullptr;
  TKivDatabase* database = nullptr;
  try {
    session = &TKivSessionList::Instance().SessionByName(SessionName());
    database = session->AcquireDatabase(DatabaseName(), Owner());
  } catch (const std::exception&) {
    return false;
  }
  if (database == nullptr) return false;
  struct TRelease {
    TKivSession& session;
    TKivDatabase& database;
    ~TRelease() {
      try {
        session.ReleaseDatabase(database);
      } catch (const std::exception&) {
        // Letting go fails only while disconnecting, which still happens.
      }
    }
  } release{*session, *database};
  return database->TableExists(tableName_);
}

// --- indexes of an open table -------------------------------------------------------------

void TKivTable::SetIndexName(std::string_view name) {
  SwitchIndex(name, false);
}

void TKivTable::SetIndexFieldNames(std::string_view fields) {
  SwitchIndex(fields, true);
}

void TKivTable::SwitchIndex(std::string_view value, bool fieldList) {
  const bool wasFieldList = !indexFieldNames_.empty();
  const std::string& current = wasFieldList ? indexFieldNames_ : indexName_;
  // Changed also covers the same text switching kind. For example, IndexName "X" followed by
  // SetIndexFieldNames("X") counts as a change, so the field-list resolution runs.
  const bool changed = value != current || (fieldList != wasFieldList && !value.empty());
  if (Active()) {
    // On an open table, the index name is validated before the cursor is touched. A failed lookup
    // raises 10325 and leaves both the order and the stored names unchanged.
    CheckBrowseMode();
    if (changed) {
      TKivLocalCursor& cursor = *Cursor();
      const std::string name = ResolveIndexName(cursor, value, fieldList);
      if (!name.empty() && cursor.IndexDefs().FindByName(name) == nullptr)
        KivRaiseFmt(10325, KivMsg::kCannotFindIndex, {name});
      // Match state belonging to the old order is discarded before the switch, and the key fields
      // are rebuilt after it, to follow the new index.
      cursor.ResetMatchList();
      cursor.SetIndexName(name);
      RebuildIndexKeyFields();
    }
  }
  // Stored even when the table is closed, so AcquireCursor applies the choice on the next open.
  indexName_ = fieldList ? std::string() : std::string(value);
  indexFieldNames_ = fieldList ? std::string(value) : std::string();
  // The current record stays current; its neighbours now come in the new order.
  if (Active() && changed) Refresh();
}

std::string TKivTable::FindIndexForOrder(const std::vector<std::string>& fields,
                                         const std::vector<std::string>& orders,
                                         const std::vector<std::string>& cases) {
  // Needs an open cursor; a closed table raises 11382.
  if (Cursor() == nullptr) KivRaise(11382, KivMsg::kNilPointer);
  return Cursor()->FindIndexName(fields, orders, cases);
}

// --- whole-table operations -----------------------------------------------------------------

void TKivTable::CreateFromDefinitions() {
  // Builds the table from the component's definitions through an exclusive, writable cursor,
  // whatever the component's own ReadOnly and Exclusive settings. Required fields become not-null
  // constraints, and primary or unique indexes become constraints. Temporary tables get no
  // constraints.
  CheckInactive();
  CheckTableName();
  TConnectionHold hold(*this, cfTableCreation);
  if (Database()->ReadOnly) KivDatabaseError(KivMsg::kDatabaseIsReadOnly);
  std::unique_ptr<TKivLocalCursor> cursor = NewCursor(10915);
  cursor->ReadOnly = false;
  cursor->Exclusive = true;
  TKivFieldDefs fields;
  TKivIndexDefs indexes;
  TKivConstraintDefs constraints;
  BuildEngineFieldDefs(fields);
  BuildEngineIndexDefs(indexes);
  if (!temporary_) {
    const TKivDataFieldDefs& defs = FieldDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
      if (!defs[i].Required) continue;
      auto notNull = std::make_unique<TKivConstraintDefNotNull>();
      notNull->FieldName = defs[i].Name;
      constraints.Add(std::move(notNull));
    }
    for (int32_t i = 0; i < indexDefs_.Count(); ++i) {
      const TKivDataIndexDef& def = indexDefs_[i];
      if (!def.Primary && !def.Unique) continue;
      std::unique_ptr<TKivConstraintDefUnique> unique =
          def.Primary ? std::make_unique<TKivConstraintDefPrimary>()
                      : std::make_unique<TKivConstraintDefUnique>();
      // The constraint is named after the index that enforces it.
      unique->Name = def.Name;
      unique->IndexName = def.Name;
      unique->Columns = KivSplitFieldList(def.Fields);
      constraints.Add(std::move(unique));
    }
  }
  cursor->CreateTable(fields, indexes, constraints);
  // A temporary table takes the name the engine generated, so later opens find it.
  if (temporary_) tableName_ = cursor->TableName;
}

void TKivTable::EmptyTable() {
  // An open table is emptied through the dataset, which must be in browse mode. A closed one is
  // emptied by a cursor that is configured but never opened.
  if (Active()) {
    CheckBrowseMode();
    DeleteAllRecords();
    return;
  }
  CheckTableName();
  TConnectionHold hold(*this, cfTableCreation);
  NewCursor(10915)->EmptyTable();
}

void TKivTable::DeleteTable() {
  CheckInactive();
  CheckTableName();
  TConnectionHold hold(*this, cfTableCreation);
  NewCursor(10915)->DropTable(false);
}

// Unlike CreateFromDefinitions, the caller's engine definitions are used as given: no constraints
// are derived from Required fields or unique indexes.
void TKivTable::CreateFromEngineDefinitions(TKivFieldDefs& fields, TKivIndexDefs& indexes,
                                            TKivConstraintDefs& constraints) {
  CheckInactive();
  CheckTableName();
  TConnectionHold hold(*this, cfTableCreation);
  if (Database()->ReadOnly) KivDatabaseError(KivMsg::kDatabaseIsReadOnly);
  std::unique_ptr<TKivLocalCursor> cursor = NewCursor(10915);
  cursor->ReadOnly = false;
  cursor->Exclusive = true;
  cursor->CreateTable(fields, indexes, constraints);
}

void TKivTable::AddEngineIndex(const TKivIndexDef& index) {
  CheckInactive();
  CheckTableName();
  TConnectionHold hold(*this, cfTableCreation);
  std::unique_ptr<TKivLocalCursor> cursor = NewCursor(10915);
  cursor->ReadOnly = false;
  cursor->Exclusive = true;
  TKivFieldDefs noFields;
  TKivIndexDefs noIndexes;
  TKivConstraintDefs noConstraints;
  // Opening with empty definition lists lets the cursor use the stored table, to which the index
  // is then added under exclusive access.
  cursor->Open(noFields, noIndexes, noConstraints);
  cursor->AddIndex(index);
  cursor->Close();
}

void TKivTable::DeleteIndex(std::string_view name) {
  CheckInactive();
  CheckTableName();
  TConnectionHold hold(*this, cfTableCreation);
  std::unique_ptr<TKivLocalCursor> cursor = NewCursor(10915);
  cursor->ReadOnly = false;
  cursor->Exclusive = true;
  TKivFieldDefs noFields;
  TKivIndexDefs noIndexes;
  TKivConstraintDefs noConstraints;
  cursor->Open(noFields, noIndexes, noConstraints);
  cursor->DropIndex(name);
  cursor->Close();
}

void TKivTable::RenameEngineTable(std::string_view newName) {
  CheckInactive();
  CheckTableName();
  TConnectionHold hold(*this, cfTableCreation);
  if (Database()->ReadOnly) KivDatabaseError(KivMsg::kDatabaseIsReadOnly);
  NewCursor(10915)->RenameTable(newName);
}

void TKivTable::AlterEngineFields(const TKivFieldDefs& fields, const std::vector<int32_t>& sources,
                                  const std::vector<std::string>& notNull) {
  CheckInactive();
  CheckTableName();
  TConnectionHold hold(*this, cfTableCreation);
  if (Database()->ReadOnly) KivDatabaseError(KivMsg::kDatabaseIsReadOnly);
  NewCursor(10915)->AlterFields(fields, sources, notNull);
}

// The callback runs while the hold keeps the database connected. Unlike the whole-table
// operations, this is allowed on an open table.
void TKivTable::UseEngineSession(const std::function<void(TKivLocalSession&)>& use) {
  TConnectionHold hold(*this, cfTableCreation);
  if (Database() == nullptr || Database()->EngineSession() == nullptr)
    KivRaise(10915, KivMsg::kNilPointer);
  use(*Database()->EngineSession());
}

// Answers an empty list instead of raising when no engine session is available.
std::vector<std::string> TKivTable::DatabaseTableNames() {
  TConnectionHold hold(*this, cfTableCreation);
  std::vector<std::string> names;
  if (Database() != nullptr && Database()->EngineSession() != nullptr)
    Database()->EngineSession()->GetTableNames(names);
  return names;
}
