// RENAME TABLE and ALTER TABLE through a private table component.
#include <string>
#include <utility>
#include <vector>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivRowSet.h"
#include "platform/KivText.h"
#include "sql/KivSQLOwner.h"
#include "sql/KivSQLSchema.h"
#include "storage/KivLocalEngine.h"
#include "value/KivVariant.h"

namespace {

// Each code below is passed as the first argument to KivRaiseFmt or RaiseExpected, so a failing
// RENAME or ALTER TABLE statement reports which of these checks stopped it.
constexpr int32_t kErrTableMissing = 31220;
constexpr int32_t kErrTableExists = 31221;
constexpr int32_t kErrTableName = 31222;
constexpr int32_t kErrWordExpected = 31223;
constexpr int32_t kErrNewName = 31224;
constexpr int32_t kErrColumnName = 31225;
constexpr int32_t kErrKeyColumn = 31226;
constexpr int32_t kErrAutoincColumn = 31227;
constexpr int32_t kErrColumnExists = 31233;
constexpr int32_t kErrNotNullWithoutDefault = 31234;
constexpr int32_t kErrNoSuchColumn = 31235;
constexpr int32_t kErrOnlyColumn = 31236;
constexpr int32_t kErrIndexedColumn = 31237;

// Counts every advanced type whose value lies between aftAutoInc and aftAutoIncCardinal, both ends
// included, as autoincrementing; the ADD COLUMN path refuses such types.
bool IsAutoincType(uint8_t advanced) {
  return advanced >= aftAutoInc && advanced <= aftAutoIncCardinal;
}

// The table must exist and the new name be free (names ignore case, so a
// table cannot be renamed to its own name in other letters).
void Rename(const TKivSQLOwner& owner, const std::string& name, const std::string& newName,
            bool inMemory) {
  // The new name is looked up with the same inMemory flag as the old one, so the free-name check
  // is made among tables of that same kind.
  std::unique_ptr<TKivRowSet> table = KivStatementTableRows(owner, name, inMemory);
  if (!table->Exists()) KivRaiseFmt(kErrTableMissing, KivMsg::kTableDoesNotExist, {name});
  std::unique_ptr<TKivRowSet> target = KivStatementTableRows(owner, newName, inMemory);
  if (target->Exists()) KivRaiseFmt(kErrTableExists, KivMsg::kTableAlreadyExists, {newName});
  // The rename is reached only after both checks pass; if either raises, the table is left as it
  // was.
  table->RenameTable(newName);
}

}  // namespace

// ---------------------------------------------------------------------------
// RENAME TABLE
// ---------------------------------------------------------------------------

TKivSQLRenameTable::TKivSQLRenameTable(TKivLexer& lexer, TKivSQLProcessor& processor)
    : TKivSQLCommand(lexer, processor) {}

TKivSQLRenameTable::~TKivSQLRenameTable() = default;

// Accepts RENAME [TABLE] [MEMORY] name TO newName. The optional words are tested in that order, so
// when both appear MEMORY must come after TABLE.
void TKivSQLRenameTable::Parse() {
  ReadCurrentToken();  // RENAME (the dispatcher saw a token after it)
  ExpectNextToken(kNameOrWordTokens, kErrTableName, KivMsg::kTableNameExpected);
  if (IsWord(rwTable)) ExpectNextToken(kNameOrWordTokens, kErrTableName, KivMsg::kTableNameExpected);
  if (IsWord(rwMemory)) {
    inMemoryTarget_ = true;
    ExpectNextToken(kNameOrWordTokens, kErrTableName, KivMsg::kTableNameExpected);
  }
  // The table name is the token after the optional words, kept as written, case included.
  tableName_ = token_.Text;
  // The token read here is checked by ParseNewName to be the word TO.
  ExpectNextToken(kNoTokens, kErrWordExpected, "");
  ParseNewName();
}

void TKivSQLRenameTable::ParseNewName() {
  if (!IsWord(rwTo)) RaiseExpected(kErrWordExpected, "TO");
  ExpectNextToken(kNameOrWordTokens, kErrNewName, KivMsg::kTableNameExpected);
  newName_ = token_.Text;
  // Moves past the new name, leaving the lexer on whatever follows it.
  NextToken();
}

void TKivSQLRenameTable::Execute(bool /*wantResult*/, bool& /*resultReadOnly*/,
                                 bool /*requestLive*/) {
  // A rename changes no rows, so the count is set to zero before any check can raise.
  rowsAffected_ = 0;
  Rename(Owner(), tableName_, newName_, inMemoryTarget_);
}

// ---------------------------------------------------------------------------
// ALTER TABLE
// ---------------------------------------------------------------------------

TKivSQLAlterTable::TKivSQLAlterTable(TKivLexer& lexer, TKivSQLProcessor& processor)
    : TKivSQLCommand(lexer, processor) {}

TKivSQLAlterTable::~TKivSQLAlterTable() = default;

// Accepts ALTER TABLE [MEMORY] name followed by RENAME TO newName, ADD [COLUMN] definition or DROP
// [COLUMN] name; any other word after the table name raises.
void TKivSQLAlterTable::Parse() {
  ReadCurrentToken();  // ALTER
  NextToken();         // TABLE (the dispatcher saw it)
  ExpectNextToken(kNameOrWordTokens, kErrTableName, KivMsg::kTableNameExpected);
  if (IsWord(rwMemory)) {
    inMemoryTarget_ = true;
    ExpectNextToken(kNameOrWordTokens, kErrTableName, KivMsg::kTableNameExpected);
  }
  tableName_ = token_.Text;
  ExpectNextToken(kNoTokens, kErrWordExpected, "");
  if (IsWord(rwRename)) {
    action_ = TAction::Rename;
    ExpectNextToken(kNoTokens, kErrWordExpected, "");
    if (!IsWord(rwTo)) RaiseExpected(kErrWordExpected, "TO");
    ExpectNextToken(kNameOrWordTokens, kErrNewName, KivMsg::kTableNameExpected);
    newName_ = token_.Text;
    NextToken();
    return;
  }
  if (IsWord(rwAdd)) {
    action_ = TAction::AddColumn;
    ExpectNextToken(kNameOrWordTokens, kErrColumnName, KivMsg::kFieldNameExpected);
    if (IsWord(rwColumn))
      ExpectNextToken(kNameOrWordTokens, kErrColumnName, KivMsg::kFieldNameExpected);
    // The definition reads as in CREATE TABLE, except that it may end the
    // statement.
    column_ = std::make_unique<TKivSQLCreateTable>(*lexer_, *processor_);
    // The borrowed parser uses tableName_ in its error messages and in the key names it generates,
    // so it is given this table's name.
    column_->tableName_ = tableName_;
    column_->columnMayEnd_ = true;
    column_->ParseColumn();
    // Once the definition is read, the borrowed parser drops its lexer pointer, and
    // ReadCurrentToken takes the token it stopped on into this command.
    column_->lexer_ = nullptr;
    ReadCurrentToken();
    // ParseColumn adds exactly one field definition, so the new column is always at index 0.
    const TKivFieldDef& field = *column_->fields_.GetFieldDef(0);
    // A PRIMARY KEY or UNIQUE clause in the definition creates an index entry, so any such entry
    // means the column cannot be added.
    if (column_->indexes_.Count() > 0)
      KivRaiseFmt(kErrKeyColumn, KivMsg::kCannotAddKeyColumn, {field.Name});
    if (IsAutoincType(field.FieldType()))
      KivRaiseFmt(kErrAutoincColumn, KivMsg::kCannotAddAutoincColumn, {field.Name});
    return;
  }
  if (IsWord(rwDrop)) {
    action_ = TAction::DropColumn;
    ExpectNextToken(kNameOrWordTokens, kErrColumnName, KivMsg::kFieldNameExpected);
    if (IsWord(rwColumn))
      ExpectNextToken(kNameOrWordTokens, kErrColumnName, KivMsg::kFieldNameExpected);
    // The name is kept as written; ChangeColumns checks that the column exists when the statement
    // runs.
    columnName_ = token_.Text;
    NextToken();
    return;
  }
  RaiseExpected(kErrWordExpected, "ADD, DROP or RENAME");
}

// Builds a new field list with one column added or removed. It hands that list to AlterFields
// together with sources, where entry i is the old field index that new field i is filled from, or
// -1 for the added column.
void TKivSQLAlterTable::ChangeColumns() {
  std::unique_ptr<TKivRowSet> table = KivStatementTableRows(Owner(), tableName_, inMemoryTarget_);
  if (!table->Exists()) KivRaiseFmt(kErrTableMissing, KivMsg::kTableDoesNotExist, {tableName_});
  TKivFieldDefs fields;
  TKivIndexDefs indexes;
  // Only copies of the definitions are edited below, and the table is closed again before
  // AlterFields runs.
  table->Open();
  fields.Assign(table->Cursor()->TableFieldDefs());
  indexes.Assign(table->Cursor()->IndexDefs());
  // Whether the table has rows matters only for a NOT NULL column that has no default.
  const bool hasRows = !table->IsEmpty();
  table->Close();

  std::vector<int32_t> sources;
  std::vector<std::string> notNull;
  if (action_ == TAction::AddColumn) {
    const TKivFieldDef& added = *column_->fields_.GetFieldDef(0);
    if (fields.FindByName(added.Name) != nullptr)
      KivRaiseFmt(kErrColumnExists, KivMsg::kColumnDefinedTwice, {added.Name});
    // The definition holds a single column, so any name in the borrowed notNull_ list is that
    // column's; key clauses, which would also add entries, were already refused in Parse.
    const bool required = !column_->notNull_.empty();
    // An empty table can take a NOT NULL column without a default, because no existing row needs a
    // value.
    if (required && added.DefaultValue.IsNull() && hasRows)
      KivRaiseFmt(kErrNotNullWithoutDefault, KivMsg::kNotNullColumnNeedsDefault,
                  {added.Name, tableName_});
    // Example: a table with fields A and B gets sources {0, 1, -1}, so A and B keep their data and
    // the appended third field has no source.
    for (int32_t i = 0; i < fields.Count(); ++i) sources.push_back(i);
    sources.push_back(-1);
    fields.InternalAddCreated().Assign(added);
    fields.Get(fields.Count() - 1)->ObjectID = 0;
    if (required) notNull.push_back(added.Name);
  } else {
    const TKivMetaObjectDef* dropped = fields.FindByName(columnName_);
    if (dropped == nullptr)
      KivRaiseFmt(kErrNoSuchColumn, KivMsg::kNoSuchColumn, {tableName_, columnName_});
    if (fields.Count() == 1)
      KivRaiseFmt(kErrOnlyColumn, KivMsg::kCannotDropOnlyColumn, {columnName_, tableName_});
    // A column used by any index, the primary one included, cannot be dropped; names are compared
    // ignoring case.
    for (int32_t i = 0; i < indexes.Count(); ++i) {
      const TKivIndexDef& index = *indexes.GetIndexDef(i);
      for (int32_t c = 0; c < index.ColumnCount(); ++c)
        if (KivPlatform::AnsiSameText(index.Column(c).FieldName, dropped->Name))
          KivRaiseFmt(kErrIndexedColumn, KivMsg::kCannotDropIndexedColumn,
                      {columnName_, index.Name});
    }
    // Example: dropping B from A, B, C gives at = 1 and sources {0, 2}, so the new first and
    // second fields take their data from old fields 0 and 2.
    const int32_t at = fields.IndexOfObjectID(dropped->ObjectID);
    for (int32_t i = 0; i < fields.Count(); ++i)
      if (i != at) sources.push_back(i);
    fields.Delete(at);
  }
  // For a drop the notNull list is empty, so AlterFields gets only the reduced fields and their
  // source map.
  table->AlterFields(fields, sources, notNull);
}

void TKivSQLAlterTable::Execute(bool /*wantResult*/, bool& /*resultReadOnly*/,
                                bool /*requestLive*/) {
  rowsAffected_ = 0;
  switch (action_) {
    case TAction::Rename:
      Rename(Owner(), tableName_, newName_, inMemoryTarget_);
      break;
    case TAction::AddColumn:
    case TAction::DropColumn:
      ChangeColumns();
      break;
  }
}
