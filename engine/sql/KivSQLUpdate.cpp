// UPDATE: a private table component walks the table in its natural order
// (an update never moves a row there); the condition and the new values
// read the row through the component's cursor.
#include <algorithm>
#include <cstring>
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
#include "sql/KivSQLStatementUndo.h"
#include "sql/KivSQLSubQuery.h"
#include "storage/KivLocalEngine.h"
#include "storage/KivRecordPack.h"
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
constexpr int32_t kErrRowChanged = 31037;

// A row the first pass chose: its record ID as one number (slot and item
// number, so a slot reused by another row gives another key) and its place
// in the first pass's order, which indexes its image and new values.
struct TTarget {
  uint64_t Key = 0;
  size_t Row = 0;
};

uint64_t IDKey(TKivRecordID id) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(id.PageNo)) << 16) | id.ItemNo;
}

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

// The row being updated as the enclosing statement of the sub-queries in
// SET and WHERE: they may name its columns, bare or with the table's name,
// and read them from the cursor's current row.
class TRowBeingWritten : public TKivExprOperator {
 public:
  TRowBeingWritten(TKivRowSet& table, std::string tableName)
      : table_(table), tableName_(std::move(tableName)) {}

  int32_t FindExprField(std::string_view fieldName, std::string_view tableName,
                        int32_t& columnNo) override {
    if (!tableName.empty() && !KivPlatform::AnsiSameText(tableName, tableName_)) return 0;
    for (int32_t f = 0; f < table_.FieldCount(); ++f) {
      if (!KivPlatform::AnsiSameText(table_.FieldName(f), fieldName)) continue;
      columnNo = f;
      return 1;
    }
    return 0;
  }
  bool TableHasField(std::string_view fieldName) const override {
    return table_.FieldIndex(fieldName) >= 0;
  }
  void GetExprFieldValue(TKivVariant& value, int32_t columnNo) override {
    table_.ReadFieldValue(value, columnNo);
  }
  uint8_t ExprColumnType(int32_t columnNo) const override {
    return table_.Cursor()->FieldDefs().GetFieldDef(columnNo)->FieldType();
  }
  int32_t ExprColumnSize(int32_t columnNo) const override {
    return table_.Cursor()->FieldDefs().GetFieldDef(columnNo)->Size();
  }
  TKivExpression* ExprCondition() const override { return nullptr; }
  void SetExprCondition(std::unique_ptr<TKivExpression> /*condition*/) override {}
  TKivExprOperator* ExprLeftChild() const override { return nullptr; }
  TKivExprOperator* ExprRightChild() const override { return nullptr; }
  TKivExprJoinKind ExprJoinKind() const override { return ejkNone; }
  TKivCursor* ExprTableCursor() const override { return nullptr; }

 private:
  TKivRowSet& table_;      // not owned: the statement's private table component
  std::string tableName_;  // as written in the statement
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
  std::unique_ptr<TKivRowSet> table = KivStatementTableRows(Owner(), tableName_, inMemoryTarget_);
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
  // A sub-query that names a column of the row being updated gets that
  // column as an operand, bound to the cursor below like every other field,
  // and runs again when its value changes; any other runs once.
  TRowBeingWritten row(*table, tableName_);
  for (auto& value : values_) KivPrepareSubQueries(value->Root(), *this, &row, nullptr);
  if (where_) KivPrepareSubQueries(where_->Root(), *this, &row, nullptr);
  for (auto& value : values_) value->BindToCursor(cursor);
  if (where_) where_->BindToCursor(cursor);

  // Every row's new values first, then the writes: a condition or value
  // that reads the table (a sub-query) sees it as the statement found it,
  // never a row the statement has already changed. Other sessions may change
  // the table between the passes, so a row is found again by its record ID
  // (a slot taken by another row since has another ID) and written only
  // while its bytes are still those the first pass read.
  const size_t width = values_.size();
  const auto recordSize = static_cast<size_t>(cursor->RecordSize());
  std::vector<TTarget> found;
  std::vector<uint8_t> images;
  std::vector<TKivVariant> newValues;
  for (table->First(); !table->Eof(); table->Next()) {
    if (where_ && !where_->IsTrue()) continue;
    found.push_back({IDKey(cursor->RecordID()), found.size()});
    images.insert(images.end(), cursor->CurrentBuffer, cursor->CurrentBuffer + recordSize);
    for (size_t i = 0; i < width; ++i) {
      newValues.emplace_back();
      newValues.back().Assign(values_[i]->EvaluateValue(true), true);
    }
  }
  std::sort(found.begin(), found.end(),
            [](const TTarget& a, const TTarget& b) { return a.Key < b.Key; });
  TKivStatementUndoScope undo(cursor);
  if (found.empty()) {
    undo.Keep();
    return;
  }
  // The second pass reads and writes the one table and evaluates nothing,
  // so it may hold the table alone; a row another session deleted since
  // the first pass is not met, as if that deletion had come after.
  TKivWriteLockGuard hold(cursor->TableData()->TableLock());
  // A row is the same when its stored form is: a read leaves the unused end
  // of a text field as the buffer's last row had it, which the rows this
  // statement wrote in between have changed.
  const TKivRecordPacker packer(cursor->TableData()->FieldManager()->FieldDefs(),
                                static_cast<int32_t>(recordSize));
  std::vector<uint8_t> packedNow(packer.MaxPackedSize());
  std::vector<uint8_t> packedThen(packer.MaxPackedSize());
  auto sameRow = [&](const uint8_t* now, const uint8_t* then) {
    const size_t nowSize = packer.Pack(now, packedNow.data());
    const size_t thenSize = packer.Pack(then, packedThen.data());
    return nowSize == thenSize && std::memcmp(packedNow.data(), packedThen.data(), nowSize) == 0;
  };
  for (table->First(); !table->Eof() && static_cast<size_t>(rowsAffected_) < found.size();
       table->Next()) {
    const uint64_t key = IDKey(cursor->RecordID());
    auto at = std::lower_bound(found.begin(), found.end(), key,
                               [](const TTarget& t, uint64_t k) { return t.Key < k; });
    if (at == found.end() || at->Key != key) continue;
    const size_t row = at->Row;
    if (!sameRow(cursor->CurrentBuffer, images.data() + row * recordSize))
      KivRaiseFmt(kErrRowChanged, KivMsg::kRowChangedDuringUpdate, {tableName_});
    table->Edit();
    try {
      for (size_t i = 0; i < targets.size(); ++i)
        table->WriteFieldValue(newValues[row * width + i], targets[i]);
      table->Post();
    } catch (...) {
      table->Cancel();
      throw;
    }
    ++rowsAffected_;
  }
  undo.Keep();
}
