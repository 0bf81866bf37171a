// INSERT: the statement, and adding its row (or the rows of its SELECT)
// through a private table component that lives only during the execution.
#include <string>
#include <utility>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivExpressions.h"
#include "eval/KivRelationalAlgebra.h"
#include "sql/KivExpressionsParser.h"
#include "sql/KivSQLOwner.h"
#include "sql/KivSQLProcessor.h"
#include "sql/KivSQLStatementUndo.h"
#include "sql/KivSQLSubQuery.h"
#include "storage/KivLocalEngine.h"

namespace {

constexpr int32_t kErrColumnName = 2156;
constexpr int32_t kErrValueListEnd = 30203;
constexpr int32_t kErrBlankInsert = 30204;
constexpr int32_t kErrInsertEnd = 30205;
constexpr int32_t kErrIntoExpected = 30206;
constexpr int32_t kErrTableName = 30207;
constexpr int32_t kErrTableNameAfterMemory = 30208;
constexpr int32_t kErrEndAfterTable = 30209;
constexpr int32_t kErrPassword = 30210;
constexpr int32_t kErrEndAfterPassword = 30211;
constexpr int32_t kErrColumnSeparator = 30212;
constexpr int32_t kErrEndAfterColumns = 30213;
constexpr int32_t kErrValuesParen = 30214;
constexpr int32_t kErrValueUndefined = 30356;
constexpr int32_t kErrValueParse = 30357;
constexpr int32_t kErrInsertFromSelect = 11350;
constexpr int32_t kErrValuesRowLength = 31260;

constexpr TKivTokenSet kColumnNameTokens = kNameTokens | KivTokenBit(tktReservedWord);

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

TKivSQLInsert::TKivSQLInsert(TKivLexer& lexer, TKivSQLProcessor& processor)
    : TKivSQLCommand(lexer, processor) {}

TKivSQLInsert::~TKivSQLInsert() = default;

void TKivSQLInsert::Parse() {
  ReadCurrentToken();
  if (Is(tktNone)) KivRaise(kErrBlankInsert, KivMsg::kBlankSqlCommand);
  if (!NextToken()) RaiseAtEnd(kErrInsertEnd, KivMsg::kUnexpectedEndOfCommand);
  if (!IsWord(rwInto)) RaiseExpected(kErrIntoExpected, "INTO");

  ExpectNextToken(kNameOrWordTokens, kErrTableName, KivMsg::kTableNameExpected);
  if (IsWord(rwMemory)) {
    inMemoryTarget_ = true;
    ExpectNextToken(kNameOrWordTokens, kErrTableNameAfterMemory, KivMsg::kTableNameExpected);
  }
  tableName_ = token_.Text;
  if (!NextToken()) RaiseAtEnd(kErrEndAfterTable, KivMsg::kUnexpectedEndOfCommand);

  if (IsWord(rwPassword)) {
    ExpectNextToken(KivTokenBit(tktQuotedString), kErrPassword, KivMsg::kQuotedPasswordExpected);
    password_ = token_.Text;
    if (!NextToken()) RaiseAtEnd(kErrEndAfterPassword, KivMsg::kUnexpectedEndOfCommand);
  }

  if (Is(tktLeftParenthesis)) {
    for (;;) {
      NextToken();
      if (!InTokenSet(kColumnNameTokens, token_.TokenType))
        RaiseAtToken(kErrColumnName, KivMsg::kFieldNameExpected);
      columnNames_.push_back(token_.Text);
      ExpectNextToken(kListContinuationTokens, kErrColumnSeparator,
                      KivMsg::kCloseParenOrCommaExpected);
      if (Is(tktRightParenthesis)) break;
    }
    if (!NextToken()) RaiseAtEnd(kErrEndAfterColumns, KivMsg::kUnexpectedEndOfCommand);
  }

  if (IsWord(rwValues)) {
    ExpectNextToken(KivTokenBit(tktLeftParenthesis), kErrValuesParen, KivMsg::kOpenParenExpected);
    ParseValues();
  } else if (IsWord(rwSelect)) {
    select_ = TKivSQLCommand::Create<TKivSQLSelect>(*lexer_, *processor_);
  }
}

void TKivSQLInsert::ParseValues() {
  // Several rows: `VALUES (..), (..)`, each as long as the first.
  for (int32_t row = 1;; ++row) {
    const size_t before = values_.size();
    ParseValueRow();
    const size_t width = values_.size() - before;
    if (row == 1) rowWidth_ = width;
    if (width != rowWidth_)
      KivRaiseFmt(kErrValuesRowLength, KivMsg::kValuesRowLength,
                  {row, width, rowWidth_, token_.Line, token_.Column});
    // Past the ')', so that whatever follows the list is seen as left over.
    NextToken();
    if (!Is(tktComma)) break;
    ExpectNextToken(KivTokenBit(tktLeftParenthesis), kErrValuesParen, KivMsg::kOpenParenExpected);
  }
}

void TKivSQLInsert::ParseValueRow() {
  do {
    if (!NextToken()) RaiseAtEnd(kErrValueListEnd, KivMsg::kUnexpectedEndOfCommand);
    std::unique_ptr<TKivExpression> value = NewExpression();
    const int start = lexer_->TokenIndex();
    const bool parsed = ParseValueOrNothing(*value);
    ReadCurrentToken();
    if (!parsed) RaiseAtToken(kErrValueParse, KivMsg::kParamParseError);
    CollectBindings(*value);
    // A literal, alone or after a minus, is what a reuse of the command for
    // another text takes anew (KivSQLStatementCache.cpp).
    const int end = lexer_->TokenIndex();
    if (end > start) {
      const TToken& last = lexer_->TokenAt(end - 1);
      const TToken& first = lexer_->TokenAt(start);
      const bool negated = end - start == 2 && first.TokenType == tktString && first.Text == "-";
      if (KivIsLiteralToken(last) && last.Ordinal >= 0 && (end - start == 1 || negated))
        literalValues_.push_back({values_.size(), last.Ordinal});
    }
    values_.push_back(std::move(value));
  } while (!Is(tktRightParenthesis));
}

void TKivSQLInsert::Execute(bool /*wantResult*/, bool& /*resultReadOnly*/, bool /*requestLive*/) {
  rowsAffected_ = 0;
  std::unique_ptr<TKivRowSet> table = KivStatementTableRows(Owner(), tableName_, inMemoryTarget_);
  TTableRelease release{table};
  table->Open();
  if (select_)
    InsertFromSelect(*table);
  else
    InsertValues(*table);
}

void TKivSQLInsert::InsertValues(TKivRowSet& table) {
  // Sub-queries among the values read no row of the target: they cannot
  // refer to it.
  for (auto& value : values_) KivPrepareSubQueries(value->Root(), *this, nullptr, nullptr);
  if (values_.size() == rowWidth_) {
    InsertRow(table, 0);
  } else {
    // Several rows are all or nothing: a row that fails takes back the
    // rows before it.
    TKivStatementUndoScope undo(table.Cursor());
    for (size_t first = 0; first < values_.size(); first += rowWidth_) InsertRow(table, first);
    undo.Keep();
  }
}

void TKivSQLInsert::InsertRow(TKivRowSet& table, size_t first) {
  table.Insert();
  try {
    const bool byName = columnNames_.size() == rowWidth_;
    for (size_t i = 0; i < rowWidth_; ++i) {
      int32_t fieldIndex = static_cast<int32_t>(i);
      if (byName && !columnNames_[i].empty()) {
        fieldIndex = table.FieldIndex(columnNames_[i]);
      } else if (fieldIndex >= table.FieldCount()) {
        KivDatabaseErrorFmt(KivMsg::kTooManyInsertValues,
                            {tableName_, rowWidth_, table.FieldCount()});
      }
      const TKivVariant& value = values_[first + i]->EvaluateValue(true);
      // An unbound parameter is the one value that has no type at all.
      if (value.IsNull() && value.DataType() == bftUnknown) {
        const std::string& name =
            byName && !columnNames_[i].empty() ? columnNames_[i] : table.FieldName(fieldIndex);
        const uint8_t type = table.Cursor()->FieldDefs().GetFieldDef(fieldIndex)->FieldType();
        KivRaiseFmt(kErrValueUndefined, KivMsg::kParamValueUndefined,
                    {name, AdvancedTypeName(type)});
      }
      table.WriteFieldValue(value, fieldIndex);
    }
    table.Post();
  } catch (...) {
    table.Cancel();
    throw;
  }
  ++rowsAffected_;
}

void TKivSQLInsert::InsertFromSelect(TKivRowSet& table) {
  select_->SetReExecuting(reExecuting_);
  struct TFreeTree {
    TKivSQLSelect& select;
    ~TFreeTree() { select.FreeOperatorTree(); }
  } freeTree{*select_};
  bool readOnly = true;
  select_->Execute(true, readOnly, false);
  TKivRowSet* rows = select_->ResultDataSet();
  if (rows == nullptr) KivRaise(kErrInsertFromSelect, KivMsg::kNilPointer);

  // Columns go by position, or to the named columns when a list was given.
  std::vector<int32_t> targets;
  for (int32_t i = 0; i < rows->FieldCount(); ++i) {
    if (!columnNames_.empty()) {
      if (static_cast<size_t>(i) >= columnNames_.size()) break;
      targets.push_back(table.FieldIndex(columnNames_[static_cast<size_t>(i)]));
    } else {
      if (i >= table.FieldCount()) break;
      targets.push_back(i);
    }
  }

  const int32_t before = table.RecordCount();
  std::string errorLog;
  TKivVariant value;
  // The copy goes on past a row that fails: the others stay appended and
  // the failures are listed in the error.
  for (rows->First(); !rows->Eof(); rows->Next()) {
    try {
      table.Insert();
      for (size_t i = 0; i < targets.size(); ++i) {
        rows->ReadFieldValue(value, static_cast<int32_t>(i));
        table.WriteFieldValue(value, targets[i]);
      }
      table.Post();
    } catch (const std::exception& e) {
      table.Cancel();
      if (!errorLog.empty()) errorLog += "\r\n";
      errorLog += KivCauseText(e);
    }
  }
  if (!errorLog.empty())
    KivRaiseFmt(kErrInsertFromSelect, KivMsg::kInsertFromSelectFailed, {tableName_, errorLog});
  rowsAffected_ = table.RecordCount() - before;
}
