// Relational operators built by hand over a GCD-shaped in-memory table, the
// way the SELECT and DELETE commands build them: the WHERE condition handed
// down and pushed into the table's filter, projection and result names,
// DISTINCT by row hash, ORDER BY through the result's sort index, TOP, the
// live result DELETE works through, the error codes, and the result table
// going away with its operator.
#include "eval/KivRelationalAlgebra.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/KivMemoryManager.h"
#include "dataset/KivMain.h"
#include "dataset/KivRowSets.h"
#include "engine/dataset/KivDataSetTestSupport.h"
#include "engine/eval/KivExpressionsTestSupport.h"
#include "platform/KivSystem.h"
#include "storage/KivLocalEngine.h"
#include "support/KivTestSupport.h"

namespace {

// One GCD row; unset optionals stay NULL.
struct TRow {
  const char* sor;
  const char* psz;
  int kod;
  std::optional<int> ap;
  std::optional<int> sorrend;
};

TKivSelectListItem FieldItem(std::string name, std::string table = "", std::string alias = "") {
  TKivSelectListItem item;
  item.FieldName = std::move(name);
  item.TableName = std::move(table);
  item.Alias = std::move(alias);
  return item;
}

TKivSelectListItem AllItem(std::string table = "") {
  TKivSelectListItem item;
  item.AllFields = true;
  item.FieldName = "*";
  item.TableName = std::move(table);
  return item;
}

TKivSelectListItem ExprItem(std::string_view text, std::string alias = "") {
  TKivSelectListItem item;
  item.IsExpression = true;
  item.Expression = kivtest::ParseValue(text);
  item.Alias = std::move(alias);
  return item;
}

TKivSortSpecification SortBy(std::string field, bool desc = false, bool nocase = false) {
  TKivSortSpecification s;
  s.FieldName = std::move(field);
  s.Descending = desc;
  s.CaseInsensitive = nocase;
  return s;
}

TKivSortSpecification SortByNo(int32_t columnNo, bool desc = false) {
  TKivSortSpecification s;
  s.ColumnNo = columnNo;
  s.Descending = desc;
  return s;
}

// One statement as the SELECT command would hand it to its tree.
struct TStatement {
  std::vector<TKivSelectListItem> items;  // empty: select *
  bool distinct = false;
  std::string where;
  std::vector<TKivSortSpecification> order;
  std::string orderIndex;
  int64_t topFirst = -1;
  int64_t topCount = -1;
  bool live = false;
};

// What a statement's execution keeps: the items and the WHERE remainder
// outlive the tree, as they do in the command.
struct TRun {
  std::vector<TKivSelectListItem> items;
  std::unique_ptr<TKivExpression> where;
  std::unique_ptr<TKivAOTable> op;
};

// Every presented row of the operator, values as text ("NULL" for NULL).
std::vector<std::vector<std::string>> Rows(TKivAO& op) {
  std::vector<std::vector<std::string>> rows;
  TKivVariant v;
  for (op.First(); !op.Eof(); op.Next()) {
    std::vector<std::string> row;
    for (int32_t i = 0; i < op.ResultColumnCount(); ++i) {
      op.GetFieldValue(v, op.ResultColumn(i), false);
      row.push_back(v.IsNull() ? "NULL" : v.AsString());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The first presented column of every row.
std::vector<std::string> Column0(TKivAO& op) {
  std::vector<std::string> out;
  for (const auto& row : Rows(op)) out.push_back(row.at(0));
  return out;
}

// The field names the result dataset presents.
std::vector<std::string> ResultFieldNames(const TKivAO& op) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < op.Result()->FieldCount(); ++i)
    names.push_back(op.Result()->FieldName(i));
  return names;
}

// TMPDIR names a fresh directory for one scope; the directory is removed
// afterwards.
struct TTempDirScope {
  TTempDirScope() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kiv_ao_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path = pattern;
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) saved = old;
    setenv("TMPDIR", path.c_str(), 1);
  }
  ~TTempDirScope() {
    if (saved)
      setenv("TMPDIR", saved->c_str(), 1);
    else
      unsetenv("TMPDIR");
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TTempDirScope(const TTempDirScope&) = delete;
  TTempDirScope& operator=(const TTempDirScope&) = delete;

  std::string path;
  std::optional<std::string> saved;
};

class RelationalAlgebra : public ::testing::Test {
 protected:
  void SetUp() override { scratch.Declare(gcd); }
  void TearDown() override { gcd.Close(); }

  void Fill(std::initializer_list<TRow> rows) {
    if (!gcd.Active()) gcd.Open();
    for (const TRow& r : rows) {
      gcd.Insert();
      if (r.sor != nullptr) gcd.FieldByName("SOR").SetAsString(r.sor);
      if (r.psz != nullptr) gcd.FieldByName("PSZ").SetAsString(r.psz);
      gcd.FieldByName("KOD").SetAsInteger(r.kod);
      if (r.ap) gcd.FieldByName("AP").SetAsInteger(*r.ap);
      if (r.sorrend) gcd.FieldByName("SORREND").SetAsInteger(*r.sorrend);
      gcd.Post();
    }
  }

  TKivAOTableSource Source(bool live = false) const {
    TKivAOTableSource source;
    source.DatabaseName = "MEMORY";
    source.InMemory = true;
    source.TableName = scratch.name;
    source.LiveResult = live;
    return source;
  }

  // Builds and opens the tree in the SELECT command's order.
  std::unique_ptr<TRun> Run(TStatement st) {
    auto run = std::make_unique<TRun>();
    run->items = std::move(st.items);
    run->op = std::make_unique<TKivAOTable>(Source(st.live));
    if (!st.where.empty()) {
      run->where = kivtest::ParseCondition(st.where);
      run->where->AssignToOperator(*run->op, false);
      EXPECT_TRUE(run->where->IsEmpty()) << st.where;
    }
    if (st.topFirst >= 0) run->op->SetRowLimit(st.topFirst, st.topCount);
    run->op->SetSelectList(run->items, st.distinct);
    if (!st.order.empty() || !st.orderIndex.empty())
      run->op->SetSortSpecification(st.order, st.orderIndex);
    run->op->LockSources();
    run->op->Open(true);
    return run;
  }

  kivds::TScratchGcd scratch{"AO"};
  TKivTable gcd;
};

// ‘select sor from gcd where kod=1 and AP=-1’: the whole condition becomes
// the table's filter, the rows come in table order under the name as
// written, and a statement without matches gives an empty result.
TEST_F(RelationalAlgebra, WhereBecomesTheTableFilterAndSorIsProjected) {
  Fill({{"s1", "P1", 1, -1, 5},
        {"s2", "P2", 1, -2, 4},
        {"s3", "P3", 2, -1, 3},
        {"s4", "P4", 1, -1, 2},
        {"s5", "P5", 1, std::nullopt, 1}});
  TStatement st;
  st.items.push_back(FieldItem("sor"));
  st.where = "kod=1 and AP=-1";
  auto run = Run(std::move(st));
  TKivAOTable& op = *run->op;
  // Nothing of the condition is left for the operator to test per row.
  ASSERT_NE(op.Condition(), nullptr);
  EXPECT_TRUE(op.Condition()->IsEmpty());
  EXPECT_TRUE(op.Materialised());
  EXPECT_EQ(op.Source(), nullptr);  // the source went once the rows were in
  EXPECT_EQ(Column0(op), (std::vector<std::string>{"s1", "s4"}));
  EXPECT_EQ(op.RecordCount(), 2);
  EXPECT_EQ(ResultFieldNames(op), std::vector<std::string>{"sor"});
  EXPECT_EQ(op.ResultColumnName(0), "sor");

  TStatement none;
  none.items.push_back(FieldItem("SOR"));
  none.where = "kod=5 and AP=-1";
  auto empty = Run(std::move(none));
  empty->op->First();
  EXPECT_TRUE(empty->op->Eof());
  EXPECT_EQ(empty->op->RecordCount(), 0);
  EXPECT_EQ(ResultFieldNames(*empty->op), std::vector<std::string>{"SOR"});
}

// ‘select * from GCD where ...’: all ten fields under their names, the ID
// values of the source rows (the result's ID is a plain integer field).
TEST_F(RelationalAlgebra, SelectStarKeepsNamesAndSourceIds) {
  Fill({{"a", "P1", 1, -2, 1}, {"b", "P2", 2, -2, 2}, {"c", "X", 2, -2, 3}});
  TStatement st;
  st.where = "kod=2 and AP=-2 and psz=\"X\"";
  auto run = Run(std::move(st));
  EXPECT_EQ(ResultFieldNames(*run->op),
            (std::vector<std::string>{"ID", "SOR", "PSZ", "HZ", "ZI", "TV", "TF", "KOD", "AP",
                                      "SORREND"}));
  const auto rows = Rows(*run->op);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "3");  // the third row's own ID, not a new 1
  EXPECT_EQ(rows[0][1], "c");
  EXPECT_EQ(KivDataSetOf(run->op->Result())->FieldByName("ID").AsInteger(), 3);
  const TKivFieldDefs& result = run->op->ResultCursor()->TableFieldDefs();
  EXPECT_EQ(result.GetFieldDef(0)->FieldType(), aftInteger);  // AutoInc no more
  EXPECT_EQ(result.GetFieldDef(1)->FieldType(), aftVarchar);
  EXPECT_EQ(result.GetFieldDef(1)->Size(), 255);
  EXPECT_EQ(result.GetFieldDef(3)->FieldType(), aftDouble);
}

// Projection: a field selected twice gives two result fields (the second
// with "_1"); aliases and qualified names; expressions get their alias or
// "Expr" + a number and are evaluated per row.
TEST_F(RelationalAlgebra, ProjectionNamesAndExpressions) {
  Fill({{"a", "P1", 3, -1, 10}, {"b", "P2", 4, -1, 20}});
  TStatement st;
  st.items.push_back(FieldItem("sor"));
  st.items.push_back(FieldItem("SOR"));
  st.items.push_back(FieldItem("kod", scratch.name, "k"));
  st.items.push_back(ExprItem("kod * 2 + sorrend", "calc"));
  st.items.push_back(ExprItem("kod - 1"));
  auto run = Run(std::move(st));
  const std::vector<std::string> names = ResultFieldNames(*run->op);
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[0], "sor");
  EXPECT_EQ(names[1], "SOR_1");
  EXPECT_EQ(names[2], "k");
  EXPECT_EQ(names[3], "calc");
  EXPECT_EQ(names[4].rfind("Expr", 0), 0u) << names[4];
  EXPECT_GT(names[4].size(), 4u);
  EXPECT_EQ(Rows(*run->op), (std::vector<std::vector<std::string>>{{"a", "a", "3", "16", "2"},
                                                                   {"b", "b", "4", "28", "3"}}));

  // A condition on a computed column stays with the operator (the table's
  // filter cannot read it) and is tested on every row; it reaches the
  // operator only once the select list made the column.
  {
    std::vector<TKivSelectListItem> items;
    items.push_back(FieldItem("sor"));
    items.push_back(ExprItem("kod * 2", "dbl"));
    TKivAOTable op(Source());
    auto where = kivtest::ParseCondition("dbl = 8 and sorrend > 0");
    where->AssignToOperator(op, false);
    EXPECT_EQ(kivtest::Dump(*where), "AND(=(dbl,8))");
    op.SetSelectList(items, false);
    where->AssignToOperator(op, false);
    EXPECT_TRUE(where->IsEmpty());
    op.Open(true);
    EXPECT_EQ(kivtest::Dump(*op.Condition()), "AND(=(dbl,8))");
    EXPECT_EQ(Rows(op), (std::vector<std::vector<std::string>>{{"b", "8"}}));
  }

  // "q.*" for another table's name finds nothing; for this table everything.
  TStatement qualified;
  qualified.items.push_back(AllItem(scratch.name));
  qualified.items.push_back(FieldItem("psz"));
  auto q = Run(std::move(qualified));
  EXPECT_EQ(q->op->ResultColumnCount(), 11);
  EXPECT_EQ(q->op->ResultColumnName(10), "psz_1");
}

// DISTINCT keeps the first row of every group of equal values, in scan
// order; case and trailing blanks make values different; NULLs are one.
TEST_F(RelationalAlgebra, DistinctKeepsFirstOccurrencesInInsertionOrder) {
  Fill({{"1", "P1", 1, -2, 1},
        {"2", "P2", 1, -2, 2},
        {"3", "P1", 1, -2, 3},
        {"4", "P3", 1, -2, 4},
        {"5", "p1", 1, -2, 5},
        {"6", nullptr, 1, -2, 6},
        {"7", "P1 ", 1, -2, 7},
        {"8", nullptr, 1, -2, 8},
        {"9", "P4", 1, -1, 9},  // not selected by the condition
        {"10", "P3", 1, -2, 10}});
  TStatement st;
  st.items.push_back(FieldItem("psz"));
  st.distinct = true;
  st.where = "kod=1 and AP=-2";
  auto run = Run(std::move(st));
  EXPECT_EQ(Column0(*run->op), (std::vector<std::string>{"P1", "P2", "P3", "p1", "NULL", "P1 "}));
  EXPECT_EQ(run->op->RecordCount(), 6);
  EXPECT_EQ(run->op->DuplicateMode(), dmRowHash);

  // Over two columns a row is a duplicate only when both values repeat; a
  // column added for sorting takes no part in the test.
  TStatement two;
  two.items.push_back(FieldItem("psz"));
  two.items.push_back(FieldItem("ap"));
  two.distinct = true;
  two.where = "kod=1";
  two.order.push_back(SortBy("sorrend", true));
  auto pairs = Run(std::move(two));
  // The sort column keeps the value of each group's first row.
  EXPECT_EQ(Rows(*pairs->op), (std::vector<std::vector<std::string>>{{"P4", "-1"},
                                                                     {"P1 ", "-2"},
                                                                     {"NULL", "-2"},
                                                                     {"p1", "-2"},
                                                                     {"P3", "-2"},
                                                                     {"P2", "-2"},
                                                                     {"P1", "-2"}}));
}

// ‘select sor from GCD order by sorrend’: the result table holds sor and
// SORREND, presents only sor, and reads in ascending SORREND, NULL first.
TEST_F(RelationalAlgebra, OrderBySortsThroughTheResultIndex) {
  Fill({{"c", nullptr, 1, -1, 30},
        {"n", nullptr, 1, -1, std::nullopt},
        {"a", nullptr, 1, -1, 10},
        {"d", nullptr, 1, -1, -5},
        {"b", nullptr, 1, -1, 20}});
  TStatement st;
  st.items.push_back(FieldItem("sor"));
  st.order.push_back(SortBy("sorrend"));
  auto run = Run(std::move(st));
  TKivAO& op = *run->op;
  EXPECT_EQ(op.OrderFields(), std::vector<std::string>{"SORREND"});
  EXPECT_EQ(op.OrderDirections(), std::vector<std::string>{"ASC"});
  EXPECT_EQ(op.OrderCases(), std::vector<std::string>{"CASE"});
  EXPECT_EQ(Column0(op), (std::vector<std::string>{"n", "d", "a", "b", "c"}));
  EXPECT_EQ(ResultFieldNames(op), std::vector<std::string>{"sor"});
  const TKivFieldDefs& stored = op.ResultCursor()->TableFieldDefs();
  ASSERT_EQ(stored.Count(), 2);
  EXPECT_EQ(stored.GetFieldDef(1)->Name, "SORREND");
  // Through the result dataset too, in the same order.
  std::vector<std::string> viaDataSet;
  for (op.Result()->First(); !op.Result()->Eof(); op.Result()->Next())
    viaDataSet.push_back(KivDataSetOf(op.Result())->FieldByName("sor").AsString());
  EXPECT_EQ(viaDataSet, (std::vector<std::string>{"n", "d", "a", "b", "c"}));
  // The sort index carries the generated name.
  const TKivIndexDefs& indexes = op.ResultCursor()->IndexDefs();
  ASSERT_EQ(indexes.Count(), 1);
  EXPECT_EQ(indexes.GetIndexDef(0)->Name.rfind("TEMPORARY_TABLE_INDEX_", 0), 0u);
}

// DESC, NOCASE, numbered columns and several sort items.
TEST_F(RelationalAlgebra, SortDirectionsCasesAndColumnNumbers) {
  Fill({{"r1", "b", 1, 1, 1},
        {"r2", "A", 1, 2, 2},
        {"r3", "a", 1, 3, 3},
        {"r4", "B", 1, 4, 4},
        {"r5", nullptr, 1, 5, 5}});
  // Collation order of the texts, case-sensitive: a < A < b < B.
  struct TCase {
    const char* name;
    std::vector<TKivSortSpecification> order;
    std::vector<std::string> expected;  // SOR in result order
  };
  std::vector<TCase> cases;
  cases.push_back({"psz", {SortBy("psz")}, {"r5", "r3", "r2", "r1", "r4"}});
  cases.push_back({"psz desc", {SortBy("psz", true)}, {"r4", "r1", "r2", "r3", "r5"}});
  // Ignoring case a = A and b = B: the second item decides.
  cases.push_back({"psz nocase, ap desc",
                   {SortBy("psz", false, true), SortBy("ap", true)},
                   {"r5", "r3", "r2", "r4", "r1"}});
  cases.push_back({"psz desc nocase, ap",
                   {SortBy("PSZ", true, true), SortBy("ap")},
                   {"r1", "r4", "r2", "r3", "r5"}});
  cases.push_back({"2 desc", {SortByNo(2, true)}, {"r5", "r4", "r3", "r2", "r1"}});
  for (TCase& k : cases) {
    SCOPED_TRACE(k.name);
    TStatement st;
    st.items.push_back(FieldItem("sor"));
    st.items.push_back(FieldItem("ap"));
    st.order = k.order;
    auto run = Run(std::move(st));
    EXPECT_EQ(Column0(*run->op), k.expected);
    EXPECT_EQ(ResultFieldNames(*run->op), (std::vector<std::string>{"sor", "ap"}));
  }
}

// TOP n takes the first n rows (of the sorted result when sorted); TOP n, m
// skips n and takes m; with DISTINCT only rows that entered count.
TEST_F(RelationalAlgebra, TopLimitsTheRows) {
  Fill({{"a", "P1", 1, 1, 50},
        {"b", "P1", 1, 2, 40},
        {"c", "P2", 1, 3, 30},
        {"d", "P3", 1, 4, 20},
        {"e", "P3", 1, 5, 10}});
  struct TCase {
    const char* name;
    int64_t first;
    int64_t count;
    bool sorted;
    bool distinctPsz;
    std::vector<std::string> expected;
  } const kCases[] = {
      {"top 2", 2, -1, false, false, {"a", "b"}},
      {"top 0", 0, -1, false, false, {}},
      {"top 9", 9, -1, false, false, {"a", "b", "c", "d", "e"}},
      {"top 2 order by sorrend", 2, -1, true, false, {"e", "d"}},
      {"top 1, 2", 1, 2, false, false, {"b", "c"}},
      {"top 3, 5 order by sorrend", 3, 5, true, false, {"b", "a"}},
      {"distinct psz top 2", 2, -1, false, true, {"P1", "P2"}},
  };
  for (const TCase& k : kCases) {
    SCOPED_TRACE(k.name);
    TStatement st;
    st.items.push_back(FieldItem(k.distinctPsz ? "psz" : "sor"));
    st.distinct = k.distinctPsz;
    st.topFirst = k.first;
    st.topCount = k.count;
    if (k.sorted) st.order.push_back(SortBy("sorrend"));
    auto run = Run(std::move(st));
    EXPECT_EQ(Column0(*run->op), k.expected);
    EXPECT_EQ(run->op->RecordCount(), static_cast<int64_t>(k.expected.size()));
  }
}

// The selection of a DELETE asks for a live result: no result table, the
// table itself filtered by the condition; deleting through it removes
// exactly the matching rows.
TEST_F(RelationalAlgebra, LiveResultHandsOutTheFilteredTableCursor) {
  Fill(
      {{"a", "P1", 1, -1, 1}, {"b", "P2", 2, -1, 2}, {"c", "P3", 1, -2, 3}, {"d", "P4", 1, -1, 4}});
  TStatement st;
  st.live = true;
  st.where = "kod=1 and ap=-1";
  auto run = Run(std::move(st));
  TKivAOTable& op = *run->op;
  ASSERT_NE(op.Source(), nullptr);
  EXPECT_EQ(op.Result(), op.Source());
  EXPECT_EQ(op.ResultCursor(), op.Source()->Cursor());
  EXPECT_EQ(op.ResultCursor()->TableName, scratch.name);
  EXPECT_NE(op.ResultCursor()->ConditionExpression(), nullptr);
  EXPECT_EQ(op.RecordCount(), 2);
  EXPECT_EQ(Column0(op), (std::vector<std::string>{"1", "4"}));  // ID first

  op.Result()->DeleteAllRecords();
  EXPECT_TRUE(op.Result()->IsEmpty());
  std::vector<std::string> left;
  for (gcd.First(); !gcd.Eof(); gcd.Next()) left.push_back(gcd.FieldByName("SOR").AsString());
  EXPECT_EQ(left, (std::vector<std::string>{"b", "c"}));
}

// A live result presents the selected fields under their display names,
// and an index of the table that serves the sort keeps it live.
TEST_F(RelationalAlgebra, LiveResultProjectsAndSortsByAnExistingIndex) {
  kivds::TScratchGcd indexed("AO_IDX");
  TKivTable table;
  indexed.Declare(table);
  table.IndexDefs().Add("BY_SORREND", "SORREND");
  table.Open();
  for (int s : {3, 1, 2}) {
    table.Insert();
    table.FieldByName("SOR").SetAsString("s" + std::to_string(s));
    table.FieldByName("SORREND").SetAsInteger(s);
    table.Post();
  }
  TKivAOTableSource source = Source(true);
  source.TableName = indexed.name;
  std::vector<TKivSelectListItem> items;
  items.push_back(FieldItem("sor", "", "line"));
  std::vector<TKivSortSpecification> order{SortBy("sorrend")};
  {
    TKivAOTable op(source);
    auto where = kivtest::ParseCondition("sorrend > 1");
    where->AssignToOperator(op, false);
    op.SetSelectList(items, false);
    op.SetSortSpecification(order, "");
    op.Open(true);
    EXPECT_EQ(op.Result(), op.Source());  // not materialised into a table of its own
    EXPECT_EQ(ResultFieldNames(op), std::vector<std::string>{"line"});
    // The filter holds on the projected table too.
    EXPECT_EQ(Column0(op), (std::vector<std::string>{"s2", "s3"}));
    EXPECT_EQ(op.RecordCount(), 2);
  }
  // ORDER BY INDEX on a materialised result; an unknown index fails.
  {
    source.LiveResult = false;
    TKivAOTable op(source);
    op.SetSelectList(items, false);
    op.SetSortSpecification({}, "BY_SORREND");
    op.Open(true);
    EXPECT_NE(op.Result(), nullptr);
    EXPECT_EQ(op.Source(), nullptr);
    EXPECT_EQ(Column0(op), (std::vector<std::string>{"s1", "s2", "s3"}));
  }
  TKivAOTable bad(source);
  bad.SetSelectList(items, false);
  bad.SetSortSpecification({}, "NO_SUCH_INDEX");
  std::string message;
  EXPECT_EQ(KivNativeErrorOf([&] { bad.Open(true); }, &message), 11667);
  EXPECT_NE(
      message.find("Error - index 'NO_SUCH_INDEX' does not exist in table '" + indexed.name + "'"),
      std::string::npos)
      << message;
  table.Close();
}

// LockSources raises the table's read counter once per run; UnlockSources
// (or destruction) lowers it again, also after the source cursor is gone.
TEST_F(RelationalAlgebra, LockSourcesCountsReadsOnTheTable) {
  Fill({{"a", "P1", 1, -1, 1}});
  TKivTableData* data = gcd.Cursor()->TableData();
  {
    TKivAOTable op(Source());
    std::vector<TKivSelectListItem> items;
    op.SetSelectList(items, false);
    op.LockSources();
    op.LockSources();
    EXPECT_EQ(data->TableReadCount(), 1);
    op.Open(true);
    EXPECT_EQ(op.Source(), nullptr);
    EXPECT_EQ(data->TableReadCount(), 1);
    op.UnlockSources();
    EXPECT_EQ(data->TableReadCount(), 0);
    op.LockSources();  // no source left to lock
    EXPECT_EQ(data->TableReadCount(), 0);
  }
  {
    TKivAOTable op(Source(true));
    op.LockSources();
    EXPECT_EQ(data->TableReadCount(), 1);
  }
  EXPECT_EQ(data->TableReadCount(), 0);
}

// The result table lives exactly as long as its operator.
TEST_F(RelationalAlgebra, ResultTableIsGoneAfterClose) {
  Fill({{"a", "P1", 1, -1, 2}, {"b", "P2", 1, -1, 1}});
  std::string name;
  TKivDatabaseData* database = nullptr;
  {
    TStatement st;
    st.items.push_back(FieldItem("sor"));
    st.order.push_back(SortBy("sorrend"));
    auto run = Run(std::move(st));
    TKivLocalCursor* cursor = run->op->ResultCursor();
    ASSERT_NE(cursor, nullptr);
    name = cursor->TableName;
    EXPECT_EQ(name.rfind("TEMPORARY_TABLE_", 0), 0u) << name;
    database = cursor->Session->Database();
    EXPECT_EQ(database->DatabaseName(), "TEMP");
    EXPECT_TRUE(database->TableExists(name));
  }
  EXPECT_FALSE(database->TableExists(name));
}

// Every file a result creates (spilled records, index pages) is deleted
// when the operator goes; a small memory budget makes the result spill.
TEST_F(RelationalAlgebra, ResultFilesAreDeletedWithTheOperator) {
  // A directory of this test's own, so no other process's files count.
  namespace fs = std::filesystem;
  TTempDirScope tempDir;
  const fs::path dir = KivPlatform::TempDirectory();
  ASSERT_EQ(dir, tempDir.path);
  auto kivFiles = [&] {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().filename().string().rfind("Kiv", 0) == 0)
        files.push_back(entry.path().filename().string());
    return files;
  };
  // A budget the engine's current use fits in with room to spare, and more
  // rows than a tenth of it holds (a result row is about 262 bytes).
  TKivMemoryManager& memory = TKivMemoryManager::Instance();
  auto budget = [&] { return memory.BytesInUse() * 3 / 2 + 256 * 1024; };
  int rows = 0;
  while (static_cast<uint64_t>(rows) <= budget() / 10 / 262 + 50) {
    for (int i = 0; i < 200; ++i, ++rows) Fill({{"row", "P", 1, -1, 100000 - rows}});
  }
  ASSERT_TRUE(kivFiles().empty());
  const uint64_t savedLimit = memory.Limit();
  memory.SetLimit(budget());
  {
    TStatement st;
    st.items.push_back(FieldItem("sor"));
    st.items.push_back(FieldItem("sorrend"));
    st.order.push_back(SortBy("sorrend"));
    std::unique_ptr<TRun> run;
    try {
      run = Run(std::move(st));
    } catch (...) {
      memory.SetLimit(savedLimit);
      throw;
    }
    memory.SetLimit(savedLimit);
    EXPECT_FALSE(kivFiles().empty()) << "the result did not spill";
    const auto sorted = Rows(*run->op);
    ASSERT_EQ(sorted.size(), static_cast<size_t>(rows));
    EXPECT_EQ(sorted.front()[1], std::to_string(100000 - rows + 1));
    EXPECT_EQ(sorted.back()[1], "100000");
  }
  EXPECT_TRUE(kivFiles().empty());
}

// The error codes and their exact messages.
TEST_F(RelationalAlgebra, ErrorsAndTheirMessages) {
  Fill({{"a", "P1", 1, -1, 1}});
  std::string message;

  // A table that does not exist in memory is never created by a query.
  TKivAOTableSource missing = Source();
  missing.TableName = "NO_SUCH_TABLE_AO";
  EXPECT_EQ(KivNativeErrorOf([&] { TKivAOTable op(missing); }, &message), 11505);
  EXPECT_EQ(message, "Table 'NO_SUCH_TABLE_AO' does not exist - Native error: 11505");
  EXPECT_FALSE(gcd.Database()->TableExists("NO_SUCH_TABLE_AO"));

  // Any other failure to open: the nine-line message with the cause.
  TKivAOTableSource elsewhere;
  elsewhere.DatabaseName = "NO_SUCH_DATABASE_AO";
  elsewhere.TableName = "GCD";
  EXPECT_EQ(KivNativeErrorOf([&] { TKivAOTable op(elsewhere); }, &message), 10303);
  const std::string head =
      "Cannot open table or sub-query. \r\nTableName = GCD\r\nDatabaseName = "
      "NO_SUCH_DATABASE_AO\r\nSessionName = \r\nInMemory = 0\r\nQuery SQL: \r\n\r\nError: \r\n";
  EXPECT_EQ(message.substr(0, head.size()), head) << message;
  EXPECT_GT(message.size(), head.size() + std::string(" - Native error: 10303").size());
  EXPECT_EQ(message.substr(message.size() - 5), "10303");

  struct TCase {
    const char* name;
    std::vector<std::string> fields;  // select list
    std::vector<TKivSortSpecification> order;
    int32_t native;
    const char* text;
  };
  std::vector<TCase> cases;
  cases.push_back({"select nosuchfield",
                   {"nosuchfield"},
                   {},
                   10305,
                   "Cannot find field nosuchfield - Native error: 10305"});
  cases.push_back({"order by nosuchfield",
                   {"sor"},
                   {SortBy("nosuchfield")},
                   30195,
                   "Column 'nosuchfield' from ORDER BY clause not found - Native error: 30195"});
  cases.push_back({"order by 3 with two columns",
                   {"sor", "psz"},
                   {SortByNo(3)},
                   11666,
                   "Invalid field number in ORDER BY clause. FieldNo = 3, number of fields = 2 - "
                   "Native error: 11666"});
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    TKivAOTable op(Source());
    std::vector<TKivSelectListItem> items;
    for (const std::string& f : k.fields) items.push_back(FieldItem(f));
    EXPECT_EQ(KivNativeErrorOf(
                  [&] {
                    op.SetSelectList(items, false);
                    op.SetSortSpecification(k.order, "");
                  },
                  &message),
              k.native);
    EXPECT_EQ(message, k.text);
  }

  // Field access: a number outside the columns, a hidden column; once the
  // rows are materialised, hidden columns have no source left.
  TKivAOTable op(Source());
  std::vector<TKivSelectListItem> items;
  items.push_back(FieldItem("sor"));
  op.SetSelectList(items, false);
  TKivVariant v;
  EXPECT_EQ(KivNativeErrorOf([&] { op.GetFieldValue(v, 10, false); }, &message), 10307);
  EXPECT_EQ(message, "Invalid field number - FieldNo = 10, FieldCount = 10 - Native error: 10307");
  EXPECT_EQ(KivNativeErrorOf([&] { op.GetFieldValue(v, 2, false); }, &message), 10310);
  EXPECT_EQ(message, "Cannot access hidden field: table name = " + scratch.name +
                         ", field name = PSZ, display name = , FieldNo = 2 - Native error: 10310");
  op.Open(true);
  EXPECT_EQ(KivNativeErrorOf([&] { op.GetFieldValue(v, 2, true); }, &message), 10309);
  EXPECT_EQ(message, "Invalid field link: table name = " + scratch.name +
                         ", FieldNo = 2 - Native error: 10309");

  // An expression's failure while rows are materialised passes through
  // unchanged and leaves no result behind.
  for (bool distinct : {false, true}) {
    TKivAOTable failing(Source());
    std::vector<TKivSelectListItem> exprs;
    exprs.push_back(ExprItem("10 / (kod - 1)"));
    failing.SetSelectList(exprs, distinct);
    EXPECT_EQ(KivNativeErrorOf([&] { failing.Open(true); }, &message), 30125);
    EXPECT_EQ(message.rfind("Division error: ", 0), 0u) << message;
    EXPECT_FALSE(failing.Materialised());
    EXPECT_EQ(failing.Result(), nullptr);
  }

  // The duplicate filter's slots.
  TKivRecordComparison filter(3, 10);
  EXPECT_EQ(KivNativeErrorOf([&] { filter.SetSlot(3, 1); }, &message), 11661);
  EXPECT_EQ(message, "Invalid item number - ItemNo = 3, ItemCount = 3 - Native error: 11661");
}

// A derived table without its own alias is refused; with one it is read
// like a table, under the alias.
TEST_F(RelationalAlgebra, DerivedTablesNeedTheirOwnAlias) {
  Fill({{"a", "P1", 1, -1, 1}});
  std::string message;
  TKivAOTableSource sub = Source();
  sub.SubQueryText = "select * from gcd";
  EXPECT_EQ(KivNativeErrorOf([&] { TKivAOTable op(sub); }, &message), 11655);
  EXPECT_EQ(message,
            "Every table in sub-query must have its own alias. Sub-query SQL: \r\nselect * from "
            "gcd - Native error: 11655");
  // With an alias the sub-query's rows are read like a table's, under it.
  sub.Alias = "s";
  sub.SubQueryText = "select * from " + scratch.name;
  TKivAOTable derived(sub);
  TKivIntegerArray found;
  EXPECT_EQ(derived.FindFields("psz", "s", true, found), 1);
}

}  // namespace
