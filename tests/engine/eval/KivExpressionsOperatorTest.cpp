// Expressions over relational operators, through a small fake of the
// operator interface: handing a WHERE condition down an operator tree,
// the per-table split, join equalities, and fields that read an operator's
// current row.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/eval/KivExpressionsTestSupport.h"
#include "engine/storage/KivStorageTestSupport.h"
#include "platform/KivText.h"
#include "support/KivTestSupport.h"

namespace {

using kivtest::Dump;
using kivtest::ParseCondition;

// A table operator (columns of one table, optionally extra computed ones) or
// a join over two children (their columns, left first).
class TFakeOperator : public TKivExprOperator {
 public:
  struct TColumn {
    std::string Table;
    std::string Name;
    uint8_t Type = aftInteger;
    bool OfTable = true;  // false: a computed column, not a field of the table
  };

  TFakeOperator(std::string table, std::vector<std::string> names) {
    for (auto& n : names) columns.push_back({table, std::move(n)});
    values.resize(columns.size());
  }
  TFakeOperator(TFakeOperator& l, TFakeOperator& r, TKivExprJoinKind kind)
      : left(&l), right(&r), joinKind(kind) {
    for (const TFakeOperator* side : {&l, &r})
      for (const TColumn& c : side->columns) columns.push_back({c.Table, c.Name, c.Type, false});
    values.resize(columns.size());
  }

  int32_t FindExprField(std::string_view fieldName, std::string_view tableName,
                        int32_t& columnNo) override {
    int32_t count = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
      const TColumn& c = columns[i];
      if (!KivPlatform::AnsiSameText(c.Name, fieldName)) continue;
      if (!tableName.empty() && !KivPlatform::AnsiSameText(c.Table, tableName)) continue;
      if (count++ == 0) columnNo = static_cast<int32_t>(i);
    }
    return count;
  }
  bool TableHasField(std::string_view fieldName) const override {
    for (const TColumn& c : columns)
      if (c.OfTable && KivPlatform::AnsiSameText(c.Name, fieldName)) return true;
    return false;
  }
  void GetExprFieldValue(TKivVariant& value, int32_t columnNo) override {
    value.Assign(values[static_cast<size_t>(columnNo)], false);
  }
  uint8_t ExprColumnType(int32_t columnNo) const override {
    return columns[static_cast<size_t>(columnNo)].Type;
  }
  int32_t ExprColumnSize(int32_t /*columnNo*/) const override { return 0; }
  TKivExpression* ExprCondition() const override { return condition.get(); }
  void SetExprCondition(std::unique_ptr<TKivExpression> c) override { condition = std::move(c); }
  TKivExprOperator* ExprLeftChild() const override { return left; }
  TKivExprOperator* ExprRightChild() const override { return right; }
  TKivExprJoinKind ExprJoinKind() const override { return joinKind; }
  TKivCursor* ExprTableCursor() const override { return cursor; }

  std::string ConditionTree() const { return condition ? Dump(*condition) : "<none>"; }

  std::vector<TColumn> columns;
  std::vector<TKivVariant> values;  // the current row
  TFakeOperator* left = nullptr;
  TFakeOperator* right = nullptr;
  TKivExprJoinKind joinKind = ejkNone;
  TKivCursor* cursor = nullptr;
  std::unique_ptr<TKivExpression> condition;
};

// The tool's single-table statements: every operand moves, in written order,
// and the statement's expression is left empty; a field the operator does
// not know stays behind for the statement to report.
TEST(ExpressionAssign, SingleTableTakesWhatItResolves) {
  TFakeOperator table("GCD", {"ID", "KOD", "AP", "PSZ"});
  auto where = ParseCondition("kod=3 and AP=-2");
  where->AssignToOperator(table, false);
  EXPECT_TRUE(where->IsEmpty());
  EXPECT_EQ(table.ConditionTree(), "AND(=(kod,3),=(AP,-(2)))");

  TFakeOperator other("GCD", {"KOD", "AP"});
  where = ParseCondition("kod=3 and nosuch=1 and gcd.AP=-2 and 1=1");
  where->AssignToOperator(other, false);
  EXPECT_EQ(Dump(*where), "AND(=(nosuch,1))");
  EXPECT_EQ(other.ConditionTree(), "AND(=(kod,3),=(gcd.AP,-(2)),=(1,1))");

  // A root that is no AND moves whole; a condition already there is joined.
  TFakeOperator third("GCD", {"KOD", "AP", "X"});
  third.condition = ParseCondition("x = 1");
  ParseCondition("kod = 3")->AssignToOperator(third, false);
  EXPECT_EQ(third.ConditionTree(), "AND(=(x,1),=(kod,3))");
  ParseCondition("ap = 1 and ap = 2")->AssignToOperator(third, false);
  EXPECT_EQ(third.ConditionTree(), "AND(=(x,1),=(kod,3),=(ap,1),=(ap,2))");
}

TEST(ExpressionAssign, JoinKindsDecideWhichChildrenGetTheCondition) {
  struct TCase {
    TKivExprJoinKind kind;
    bool thisLevelOnly;
    const char* left;
    const char* right;
    const char* join;
  } const kCases[] = {
      {ejkInner, false, "=(a,1)", "=(b,2)", "=(a,b)"},
      {ejkNone, false, "=(a,1)", "=(b,2)", "=(a,b)"},
      {ejkLeftOuter, false, "=(a,1)", "<none>", "AND(=(b,2),=(a,b))"},
      {ejkRightOuter, false, "<none>", "=(b,2)", "AND(=(a,1),=(a,b))"},
      {ejkFullOuter, false, "<none>", "<none>", "AND(=(a,1),=(b,2),=(a,b))"},
      {ejkInner, true, "<none>", "<none>", "AND(=(a,1),=(b,2),=(a,b))"},
  };
  for (const TCase& k : kCases) {
    SCOPED_TRACE(k.join);
    TFakeOperator l("A", {"a", "k"});
    TFakeOperator r("B", {"b", "k"});
    TFakeOperator join(l, r, k.kind);
    auto where = ParseCondition("a = 1 and b = 2 and a = b and c = 5");
    where->AssignToOperator(join, k.thisLevelOnly);
    EXPECT_EQ(l.ConditionTree(), k.left);
    EXPECT_EQ(r.ConditionTree(), k.right);
    EXPECT_EQ(join.ConditionTree(), k.join);
    EXPECT_EQ(Dump(*where), "AND(=(c,5))");  // known nowhere: the statement reports it
  }
  // A name both children know goes to the first child that resolves it; in
  // the join itself it is ambiguous and stays.
  TFakeOperator l("A", {"a", "k"});
  TFakeOperator r("B", {"b", "k"});
  TFakeOperator join(l, r, ejkFullOuter);
  auto where = ParseCondition("k = 5 and A.k = 6");
  where->AssignToOperator(join, false);
  EXPECT_EQ(join.ConditionTree(), "=(A.k,6)");
  EXPECT_EQ(Dump(*where), "AND(=(k,5))");
}

// Fields bound to an operator read its current row; a field it does not
// know (exactly once) fails with its qualified name.
TEST(ExpressionAssign, FieldsReadTheOperatorsRow) {
  TFakeOperator table("GCD", {"KOD", "PSZ"});
  table.columns[1].Type = aftVarchar;
  auto e = ParseCondition("kod = 3 and psz = 'X'");
  e->BindToAO(&table);
  table.values[0].SetAsInteger(3);
  table.values[1].SetAsString("X");
  EXPECT_TRUE(e->IsTrue());
  table.values[1].SetAsString("x");
  EXPECT_FALSE(e->IsTrue());
  table.values[0].Clear(bftSignedInt32);
  table.values[1].SetAsString("X");
  EXPECT_FALSE(e->IsTrue());
  EXPECT_EQ(e->Root()->Operand(1)->Operand(0)->GetDataType(), aftVarchar);

  std::string message;
  auto bad = kivtest::ParseValue("gcd.nosuch + 1");
  EXPECT_EQ(KivNativeErrorOf([&] { bad->BindToAO(&table); }, &message), 30197);
  EXPECT_NE(message.find("Field 'gcd.nosuch' not found"), std::string::npos) << message;
}

// The part of a condition that reads only the table's own fields becomes a
// filter bound to the table's cursor; the rest stays with the operator.
TEST(ExpressionAssign, ExtractForTableSplitsOffTheTablesPart) {
  kivtest::TTestTable t("EXPR_EXTRACT");
  TFakeOperator table("GCD", {"KOD", "AP", "CALC"});
  table.columns[2].OfTable = false;
  table.cursor = &t.main->cursor;
  auto condition = ParseCondition("kod = 3 and calc = 1 and ap + 1 = -1");
  condition->BindToAO(&table);
  std::unique_ptr<TKivExpression> filter = condition->ExtractForTable(table);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(Dump(*filter), "AND(=(kod,3),=(+(ap,1),-(1)))");
  EXPECT_EQ(Dump(*condition), "AND(=(calc,1))");
  EXPECT_EQ(filter->Cursor(), &t.main->cursor);

  uint8_t* record = t.main->buffer;
  t.main->cursor.InitRecord(record, false);
  const int32_t kod = 3;
  const int32_t ap = -2;
  t.main->cursor.SetFieldData(kivtest::kKOD, &kod, record);
  t.main->cursor.SetFieldData(kivtest::kAP, &ap, record);
  EXPECT_TRUE(filter->IsTrueFor(record));

  // Nothing of the table's: nothing moves.
  auto rest = ParseCondition("calc = 1");
  rest->BindToAO(&table);
  EXPECT_EQ(rest->ExtractForTable(table), nullptr);
  EXPECT_EQ(Dump(*rest), "=(calc,1)");
  // Everything of the table's: the statement's expression is left empty.
  auto all = ParseCondition("kod = 3");
  all->BindToAO(&table);
  EXPECT_NE(all->ExtractForTable(table), nullptr);
  EXPECT_TRUE(all->IsEmpty());
}

TEST(ExpressionAssign, JoinEqualitiesAreReportedAsFieldPairs) {
  TFakeOperator l("A", {"a", "k"});
  TFakeOperator r("B", {"b", "k"});
  auto where = ParseCondition("a = b and a = 1 and B.b = A.a and a < b");
  const std::vector<TKivJoinFieldPair> pairs = where->ExtractJoinConditions(l, r);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].LeftFieldName, "a");
  EXPECT_EQ(pairs[0].LeftColumn, 0);
  EXPECT_EQ(pairs[0].RightFieldName, "b");
  EXPECT_EQ(pairs[0].RightColumn, 0);
  EXPECT_EQ(pairs[1].LeftTableName, "A");  // written the other way round
  EXPECT_EQ(pairs[1].RightTableName, "B");
  EXPECT_EQ(Dump(*where), "AND(=(a,1),<(a,b))");

  std::string message;
  EXPECT_EQ(
      KivNativeErrorOf([&] { ParseCondition("k = b")->ExtractJoinConditions(l, r); }, &message),
      10404);
  EXPECT_NE(message.find("Ambiguous field reference to 'k'"), std::string::npos) << message;
  EXPECT_EQ(KivNativeErrorOf([&] { ParseCondition("a = k")->ExtractJoinConditions(l, r); }), 10405);
  EXPECT_TRUE(ParseCondition("A.k = B.k")->ExtractJoinConditions(l, r).size() == 1);
}

}  // namespace
