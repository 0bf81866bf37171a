// DROP TABLE and DROP INDEX through a private table component.
#include <string>
#include <vector>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivRowSet.h"
#include "platform/KivText.h"
#include "sql/KivSQLOwner.h"
#include "sql/KivSQLSchema.h"

namespace {

constexpr int32_t kErrTableMissing = 31020;
constexpr int32_t kErrIndexMissing = 31021;
constexpr int32_t kErrIndexAmbiguous = 31022;
constexpr int32_t kErrTableName = 31023;
constexpr int32_t kErrIndexName = 31024;
constexpr int32_t kErrWordExpected = 31025;

bool HasIndex(TKivRowSet& table, const std::string& name) {
  for (const std::string& index : table.IndexNames())
    if (KivPlatform::AnsiSameText(index, name)) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// DROP TABLE
// ---------------------------------------------------------------------------

TKivSQLDropTable::TKivSQLDropTable(TKivLexer& lexer, TKivSQLProcessor& processor)
    : TKivSQLCommand(lexer, processor) {}

TKivSQLDropTable::~TKivSQLDropTable() = default;

// Parses DROP TABLE [IF EXISTS] [MEMORY] name; the first word after TABLE is read as a name first,
// then checked for IF and MEMORY.
void TKivSQLDropTable::Parse() {
  ReadCurrentToken();  // DROP
  NextToken();         // TABLE (the dispatcher saw it)
  ExpectNextToken(kNameOrWordTokens, kErrTableName, KivMsg::kTableNameExpected);
  // IF must be followed by EXISTS and then the name; the flag makes a missing table a quiet no-op
  // at execution.
  if (IsWord(rwIf)) {
    ExpectNextToken(kNoTokens, kErrWordExpected, "");
    if (!IsWord(rwExists)) RaiseExpected(kErrWordExpected, "EXISTS");
    ifExists_ = true;
    ExpectNextToken(kNameOrWordTokens, kErrTableName, KivMsg::kTableNameExpected);
  }
  // MEMORY only counts after IF EXISTS, not before it, and selects the in-memory store passed to
  // KivStatementTableRows.
  if (IsWord(rwMemory)) {
    inMemoryTarget_ = true;
    ExpectNextToken(kNameOrWordTokens, kErrTableName, KivMsg::kTableNameExpected);
  }
  tableName_ = token_.Text;
  // Steps past the name, so that whatever follows it is seen as left over.
  NextToken();
}

void TKivSQLDropTable::Execute(bool /*wantResult*/, bool& /*resultReadOnly*/,
                               bool /*requestLive*/) {
  rowsAffected_ = 0;
  std::unique_ptr<TKivRowSet> table = KivStatementTableRows(Owner(), tableName_, inMemoryTarget_);
  // With IF EXISTS, a missing table ends the statement with rowsAffected_ still 0.
  if (!table->Exists()) {
    if (ifExists_) return;
    KivRaiseFmt(kErrTableMissing, KivMsg::kTableDoesNotExist, {tableName_});
  }
  table->DropTable();
}

// ---------------------------------------------------------------------------
// DROP INDEX
// ---------------------------------------------------------------------------

TKivSQLDropIndex::TKivSQLDropIndex(TKivLexer& lexer, TKivSQLProcessor& processor)
    : TKivSQLCommand(lexer, processor) {}

TKivSQLDropIndex::~TKivSQLDropIndex() = default;

// Parses DROP INDEX [IF EXISTS] name, table.name, or name ON table; without a table, Execute
// searches every table for the index.
void TKivSQLDropIndex::Parse() {
  ReadCurrentToken();  // DROP
  NextToken();         // INDEX (the dispatcher saw it)
  ExpectNextToken(kNameOrWordTokens, kErrIndexName, KivMsg::kFieldNameExpected);
  if (IsWord(rwIf)) {
    ExpectNextToken(kNoTokens, kErrWordExpected, "");
    if (!IsWord(rwExists)) RaiseExpected(kErrWordExpected, "EXISTS");
    ifExists_ = true;
    ExpectNextToken(kNameOrWordTokens, kErrIndexName, KivMsg::kFieldNameExpected);
  }
  indexName_ = token_.Text;
  // No token after the name: the table stays empty and is found at execution.
  if (!NextToken()) return;
  // In the dotted form, the first name was the table, so it moves to tableName_ and the second
  // name becomes the index.
  if (Is(tktDot)) {
    tableName_ = indexName_;
    ExpectNextToken(kNameOrWordTokens, kErrIndexName, KivMsg::kFieldNameExpected);
    indexName_ = token_.Text;
    NextToken();
  } else if (IsWord(rwOn)) {
    ExpectNextToken(kNameOrWordTokens, kErrTableName, KivMsg::kTableNameExpected);
    tableName_ = token_.Text;
    NextToken();
  }
}

void TKivSQLDropIndex::Execute(bool /*wantResult*/, bool& /*resultReadOnly*/,
                               bool /*requestLive*/) {
  rowsAffected_ = 0;
  std::string tableName = tableName_;
  // Example: for DROP INDEX ix, if tables a and b both have ix, finding it on b after a raises the
  // ambiguity error; if only b has it, tableName becomes b; if neither does, it stays empty.
  if (tableName.empty()) {
    // Index names belong to their table: the name must be found on exactly one.
    std::unique_ptr<TKivRowSet> database = KivStatementTableRows(Owner(), "", false);
    for (const std::string& name : database->DatabaseTableNames()) {
      std::unique_ptr<TKivRowSet> table = KivStatementTableRows(Owner(), name, false);
      if (!HasIndex(*table, indexName_)) continue;
      if (!tableName.empty())
        KivRaiseFmt(kErrIndexAmbiguous, KivMsg::kIndexNameAmbiguous, {indexName_});
      tableName = name;
    }
  } else {
    std::unique_ptr<TKivRowSet> table = KivStatementTableRows(Owner(), tableName, false);
    if (!table->Exists()) KivRaiseFmt(kErrTableMissing, KivMsg::kTableDoesNotExist, {tableName});
    // Clearing the name sends an index missing from a named table down the same path as a search
    // that found none.
    if (!HasIndex(*table, indexName_)) tableName.clear();
  }
  if (tableName.empty()) {
    if (ifExists_) return;
    KivRaiseFmt(kErrIndexMissing, KivMsg::kIndexNotFoundInDatabase, {indexName_});
  }
  // A new component is made for the drop; the ones used in the search were freed when their scopes
  // ended.
  KivStatementTableRows(Owner(), tableName, false)->DropIndex(indexName_);
}
