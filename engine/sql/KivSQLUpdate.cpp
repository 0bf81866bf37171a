// UPDATE: a private table component walks the table in its natural order
// (an update never moves a row there); the condition and the new values
// read the row through the component's cursor.
#include <string>
#include <utility>
#include <vector>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivExpressions.h"
#include "eval/KivRowSet.h"
#include "platform/KivText.h"
#include "sql/KivExpressionsParser.h"
#include "sql/KivSQLOwner.h"
#include "sql/KivSQLSchema.h"
#include "sql/KivSQLSubQuery.h"
#include "storage/KivLocalEngine.h"
#include "value/KivVariant.h"

namespace {

constexpr int32_t kErrEnd = 30161;
constexpr int32_t kErrNoSuchColumn = 31030;
constexpr int32_t kErrColumnSetTwice = 31031;
constexpr int32_t kErrTableName = 31032;
constexpr int32_t kErrWordExpected = 31033;
constexpr int32_t kErrColumnName = 31034;
constexpr int32_t kErrValue = 31035;
constexpr int32_t kErrTableMissing = 31036;

// Closes and frees the private table component on every exit path; a
// failure while closing must not hide the statement's own.
struct TTableRelease {
  std::unique_ptr<TKivRowSet>& table;
  ~TTableRelease() {
    try {
      table->Close();
    } catch (const std::exception&) {
    }
    table.reset();
  }
};

}  // namespace

TKivSQLUpdate::TKivSQLUpdate(TKivLexer& lexer, TKivSQLProcessor& processor)
    : TKivSQLCommand(lexer, processor) {}

TKivSQLUpdate::~TKivSQLUpdate() = default;

void TKivSQLUpdate::Parse() {
  ReadCurrentToken();  // UPDATE
  ExpectNextToken(kNameOrWordTokens, kErrTableName, KivMsg::kTableNameExpected);
  if (IsWord(rwMemory)) {
    inMemoryTarget_ = true;
    ExpectNextToken(kNameOrWordTokens, kErrTableName, KivMsg::kTableNameExpected);
  }
  tableName_ = token_.Text;
  ExpectNextToken(kNoTokens, kErrWordExpected, "");
  if (!IsWord(rwSet)) RaiseExpected(kErrWordExpected, "SET");
  do {
    ExpectNextToken(kNameOrWordTokens, kErrColumnName, KivMsg::kFieldNameExpected);
    std::string column = token_.Text;
    ExpectNextToken(kNoTokens, kErrWordExpected, "");
    // A column may be written with its table's name in front.
    if (Is(tktDot)) {
      ExpectNextToken(kNameOrWordTokens, kErrColumnName, KivMsg::kFieldNameExpected);
      column = token_.Text;
      ExpectNextToken(kNoTokens, kErrWordExpected, "");
    }
    if (token_.Text != "=") RaiseExpected(kErrWordExpected, "=");
    for (const std::string& other : columns_)
      if (KivPlatform::AnsiSameText(other, column))
        KivRaiseFmt(kErrColumnSetTwice, KivMsg::kColumnSetTwice, {column});
    ExpectNextToken(kNoTokens, kErrValue, "");
    std::unique_ptr<TKivExpression> value = NewExpression();
    if (!ParseValueOrNothing(*value)) RaiseAtToken(kErrValue, KivMsg::kExpressionExpected);
    ReadCurrentToken();
    CollectBindings(*value);
    columns_.push_back(std::move(column));
    values_.push_back(std::move(value));
  } while (Is(tktComma));
  if (IsWord(rwWhere)) {
    if (!NextToken()) RaiseAtEnd(kErrEnd, KivMsg::kUnexpectedEndOfCommand);
    where_ = NewExpression();
    KivParseCondition(*where_, *lexer_);
    ReadCurrentToken();
    CollectBindings(*where_);
  }
}

void TKivSQLUpdate::Execute(bool /*wantResult*/, bool& /*resultReadOnly*/, bool /*requestLive*/) {
  rowsAffected_ = 0;
  const TKivSQLOwner& owner = Owner();
  std::unique_ptr<TKivRowSet> table = KivNewTableRowSet();
  table->SetDatabaseName(owner.DatabaseName());
  table->SetSessionName(owner.SessionName());
  table->SetTableName(tableName_);
  if (inMemoryTarget_ || owner.InMemory()) table->SetInMemory(true);
  TTableRelease release{table};
  // Opening would create a missing in-memory table.
  if (!table->Exists()) KivRaiseFmt(kErrTableMissing, KivMsg::kTableDoesNotExist, {tableName_});
  table->Open();

  std::vector<int32_t> targets;
  for (const std::string& column : columns_) {
    int32_t found = -1;
    for (int32_t f = 0; f < table->FieldCount() && found < 0; ++f)
      if (KivPlatform::AnsiSameText(table->FieldName(f), column)) found = f;
    if (found < 0) KivRaiseFmt(kErrNoSuchColumn, KivMsg::kNoSuchColumn, {tableName_, column});
    targets.push_back(found);
  }
  TKivLocalCursor* cursor = table->Cursor();
  // The statement reads its table through a cursor, not an operator tree,
  // so its sub-queries cannot refer to the row being updated; each runs
  // once, before the first row is written.
  for (auto& value : values_) KivPrepareSubQueries(value->Root(), *this, nullptr, nullptr);
  if (where_) KivPrepareSubQueries(where_->Root(), *this, nullptr, nullptr);
  for (auto& value : values_) value->BindToCursor(cursor);
  if (where_) where_->BindToCursor(cursor);

  std::vector<TKivVariant> newValues(values_.size());
  for (table->First(); !table->Eof(); table->Next()) {
    if (where_ && !where_->IsTrue()) continue;
    // Every value from the row as it stands before any of it is written.
    for (size_t i = 0; i < values_.size(); ++i)
      newValues[i].Assign(values_[i]->EvaluateValue(true), true);
    table->Edit();
    try {
      for (size_t i = 0; i < targets.size(); ++i) table->WriteFieldValue(newValues[i], targets[i]);
      table->Post();
    } catch (...) {
      table->Cancel();
      throw;
    }
    ++rowsAffected_;
  }
}
