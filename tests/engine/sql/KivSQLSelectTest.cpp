#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/KivSQLTestSupport.h"
#include "eval/KivRelationalAlgebra.h"
#include "sql/KivSQLProcessor.h"
#include "value/KivVariant.h"

using namespace kivsql;

namespace {

using TStrings = std::vector<std::string>;

// The insert statement the conversion sends for one kept journal line.
std::string ToolInsert(const std::string& line, const std::string& psz, const std::string& hz,
                       const std::string& zi, const std::string& tf, const std::string& tv,
                       const std::string& ap, int kod) {
  return "insert into gcd (sor,psz,hz,zi,tf,tv,ap,kod) values (\"" + line + "\",\"" + psz + "\"," +
         hz + "," + zi + "," + tf + "," + tv + "," + ap + "," + std::to_string(kod) + ")";
}

// Two stations: the second target of station 0 is observed in both faces,
// station 1 has names that differ only in case and two unnamed targets.
class SelectCommand : public TGcdTest {
 protected:
  void SetUp() override {
    TGcdTest::SetUp();
    const std::string rows[] = {
        ToolInsert("0,S1,,,,,,,,,,,,-1,", "S1", "null", "null", "null", "null", "-1", 0),
        ToolInsert("1,P1,10.0000,89.5959,105.321,105.287,,,,,,,,-2,", "P1", "10.0000", "89.5959",
                   "105.321", "105.287", "-2", 0),
        ToolInsert("2,P2,20.0000,,,,,,,,,,,-2,", "P2", "20.0000", "null", "null", "null", "-2", 0),
        ToolInsert("3,P1,190.0010,270.0001,105.287,105.321,,,,,,,,-2,", "P1", "190.0010",
                   "270.0001", "105.287", "105.321", "-2", 0),
        ToolInsert("4,P3,30.0000,,,,,,,,,,,-2,", "P3", "30.0000", "null", "null", "null", "-2", 0),
        ToolInsert("5,S2,,,,,,,,,,,,-1,", "S2", "null", "null", "null", "null", "-1", 1),
        ToolInsert("6,p1,,,,,,,,,,,,-2,", "p1", "null", "null", "null", "null", "-2", 1),
        ToolInsert("7,,,,,,,,,,,,,-2,", "", "null", "null", "null", "null", "-2", 1),
        ToolInsert("8,P1,,,,,,,,,,,,-2,", "P1", "null", "null", "null", "null", "-2", 1),
        ToolInsert("9,,,,,,,,,,,,,-2,", "", "null", "null", "null", "null", "-2", 1),
    };
    for (const std::string& row : rows) ASSERT_EQ(Exec(row), 1) << row;
  }
};

TEST_F(SelectCommand, TheToolsStationQuery) {
  const TRows rows = Select("select sor from gcd where kod=1 and AP=-1");
  EXPECT_EQ(rows.Header, TStrings{"sor"});  // named as written
  EXPECT_EQ(rows.Rows, (std::vector<TStrings>{{"5,S2,,,,,,,,,,,,-1,"}}));
  EXPECT_EQ(q2.RecordCount(), 1);

  // A station without rows: an empty result, not an error, and the field
  // text the tool then reads is empty.
  Select("select sor from gcd where kod=5 and AP=-1");
  q2.First();
  EXPECT_TRUE(q2.Eof());
  EXPECT_EQ(q2.RecordCount(), 0);
  EXPECT_EQ(q2.FieldByName("SOR").AsString(), "");
}

TEST_F(SelectCommand, DistinctKeepsFirstOccurrencesInInsertionOrder) {
  EXPECT_EQ(Column(Select("select distinct psz from gcd where kod=0 and AP=-2"), "psz"),
            (TStrings{"P1", "P2", "P3"}));
  // Case matters; all NULLs are one value.
  EXPECT_EQ(Column(Select("select distinct psz from gcd where kod=1 and AP=-2"), "psz"),
            (TStrings{"p1", "", "P1"}));
  EXPECT_EQ(q2.RecordCount(), 3);
}

// Rows whose hashes are equal are told apart by their values: the two names
// below hash alike, and both are listed once each, in insertion order.
TEST_F(SelectCommand, DistinctKeepsRowsWhoseHashesCollide) {
  auto hash = [](const char* text) {
    TKivVariant v(bftString);
    v.SetAsString(text);
    return v.Hash();
  };
  ASSERT_EQ(hash("QF9Y2JSE"), hash("AY1J62WN"));  // what makes the case a collision
  Exec("delete from gcd");
  for (const char* name : {"QF9Y2JSE", "AY1J62WN", "QF9Y2JSE", "AY1J62WN"})
    Exec(std::string("insert into gcd (psz, kod) values ('") + name + "', 1)");
  EXPECT_EQ(Column(Select("select distinct psz from gcd"), "psz"),
            (TStrings{"QF9Y2JSE", "AY1J62WN"}));
  EXPECT_EQ(Select("select distinct psz, kod from gcd").Rows.size(), 2u);
}

// A number joined with a text keeps every character of both: the result
// column is a text sized for the longest text of the number's type.
TEST_F(SelectCommand, JoiningANumberAndATextKeepsBoth) {
  const TRows rows = Select(
      "select kod || 'xyz', 'xyz' || kod, hz || 'abc', kod + 'xyz', 'abc' + hz, ap || psz, "
      "9223372036854775807 || 'x', 1 || 2 from gcd where sor like '3,%'");
  ASSERT_EQ(rows.Rows.size(), 1u);
  EXPECT_EQ(rows.Rows[0], (TStrings{"0xyz", "xyz0", "190.001abc", "0xyz", "abc190.001", "-2P1",
                                    "9223372036854775807x", "12"}));
  // -2147483648 is the longest text of KOD's type.
  Exec("insert into gcd (sor, kod, hz) values ('long', -2147483648, -1.23456789012345e-300)");
  EXPECT_EQ(Select("select kod || 'x', 'x' || hz from gcd where sor = 'long'").Rows[0],
            (TStrings{"-2147483648x", "x-1.23456789012345E-300"}));
}

TEST_F(SelectCommand, TheToolsTargetQueryReturnsSourceRowsInInsertionOrder) {
  const TRows rows = Select("select * from GCD where kod=0 and AP=-2 and psz=\"P1\"");
  EXPECT_EQ(rows.Header,
            (TStrings{"ID", "SOR", "PSZ", "HZ", "ZI", "TV", "TF", "KOD", "AP", "SORREND"}));
  ASSERT_EQ(rows.Rows.size(), 2u);
  EXPECT_EQ(rows.Rows[0], (TStrings{"2", "1,P1,10.0000,89.5959,105.321,105.287,,,,,,,,-2,", "P1",
                                    "10", "89.5959", "105.287", "105.321", "0", "-2", ""}));
  EXPECT_EQ(rows.Rows[1][0], "4");  // the source's IDs, not new ones
  EXPECT_EQ(rows.Rows[1][3], "190.001");
  EXPECT_EQ(q2.RecordCount(), 2);
  // One observation only.
  Select("select * from GCD where kod=0 and AP=-2 and psz=\"P3\"");
  EXPECT_EQ(q2.RecordCount(), 1);
  EXPECT_EQ(q2.FieldByName("sor").AsString(), "4,P3,30.0000,,,,,,,,,,,-2,");
}

TEST_F(SelectCommand, TheToolsOrderQuerySortsAscendingWithNullFirst) {
  Exec("delete from GCD");
  for (const char* row : {"insert into gcd (sorrend,sor) values (7,\"seven\")",
                          "insert into gcd (sorrend,sor) values (0,\"zero\")",
                          "insert into gcd (sorrend,sor) values (12,\"twelve\")",
                          "insert into gcd (sor) values (\"none\")",
                          "insert into gcd (sorrend,sor) values (3,\"three\")"})
    Exec(row);
  const TRows rows = Select("select sor from GCD order by sorrend");
  EXPECT_EQ(rows.Header, TStrings{"sor"});  // SORREND is sorted on but not shown
  EXPECT_EQ(Column(rows, "sor"), (TStrings{"none", "zero", "three", "seven", "twelve"}));
  EXPECT_EQ(Column(Select("select sor from GCD order by sorrend desc"), "sor"),
            (TStrings{"twelve", "seven", "three", "zero", "none"}));
  EXPECT_EQ(Column(Select("select sorrend, sor from GCD order by 1"), "sor"),
            (TStrings{"none", "zero", "three", "seven", "twelve"}));
}

TEST_F(SelectCommand, NamesMatchWithoutRegardToCase) {
  const TRows lower = Select("select sor from gcd where kod=0 and ap=-1");
  const TRows upper = Select("SELECT SOR FROM GCD WHERE KOD=0 AND AP=-1");
  EXPECT_EQ(upper.Header, TStrings{"SOR"});
  EXPECT_EQ(lower.Rows, upper.Rows);
  EXPECT_EQ(lower.Rows.size(), 1u);
}

TEST_F(SelectCommand, AliasesTrailingTokensAndRepeatedFields) {
  EXPECT_EQ(Select("select sor x from gcd where kod=1 and ap=-1").Header, TStrings{"x"});
  EXPECT_EQ(Select("select psz as name from gcd where kod=0 and ap=-1").Header, TStrings{"name"});
  // An alias of a field names that field in the condition.
  EXPECT_EQ(Column(Select("select psz as name from gcd where name = 'P3'"), "name"),
            TStrings{"P3"});
  // The condition ends before `xyz`, which is refused (ParseErrors).
  // Every field of one table, by its name or its alias.
  EXPECT_EQ(Select("select g.* from gcd g where kod=0 and ap=-1").Header.size(), 10u);
  EXPECT_EQ(Select("select gcd.* from gcd where kod=0 and ap=-1").Rows.size(), 1u);
  // A field selected twice gives two columns.
  const TRows twice = Select("select psz, psz from gcd where kod=0 and ap=-1");
  EXPECT_EQ(twice.Header, (TStrings{"psz", "psz_1"}));
  EXPECT_EQ(twice.Rows, (std::vector<TStrings>{{"S1", "S1"}}));
}

TEST_F(SelectCommand, TopAndSortOptions) {
  EXPECT_EQ(Column(Select("select top 2 psz from gcd where ap=-2"), "psz"), (TStrings{"P1", "P2"}));
  // TOP 0 is empty; the largest counts take every row, also after skipping.
  EXPECT_EQ(Select("select top 0 psz from gcd").Rows.size(), 0u);
  EXPECT_EQ(Select("select top 9223372036854775807 psz from gcd").Rows.size(), 10u);
  EXPECT_EQ(Select("select top 9223372036854775807, 9223372036854775807 psz from gcd").Rows.size(),
            0u);
  EXPECT_EQ(Select("select top 8, 9223372036854775807 psz from gcd").Rows.size(), 2u);
  // Descending puts NULL last; NOCASE does not merge distinct values.
  const TStrings desc =
      Column(Select("select distinct psz from gcd where kod=1 and ap=-2 order by psz desc"), "psz");
  ASSERT_EQ(desc.size(), 3u);
  EXPECT_EQ(desc[2], "");
  EXPECT_EQ(Select("select distinct psz from gcd where kod=1 and ap=-2 order by psz desc nocase")
                .Rows.size(),
            3u);
}

// Parse errors: the native number and the exact message. None of these
// statements reaches the table.
TEST_F(SelectCommand, ParseErrors) {
  struct TCase {
    const char* text;
    int32_t native;
    const char* message;
  } const cases[] = {
      // `gcd` is the alias of sor; FROM is then missing at the last token.
      {"select sor gcd", 30184,
       "Token 'FROM' expected, but 'gcd' found at line 1, column 12 - Native error: 30184"},
      {"select sor where kod=1", 30184,
       "Token 'FROM' expected, but 'where' found at line 1, column 12 - Native error: 30184"},
      {"select from gcd", 30160,
       "Expression expected, but 'from' found at line 1, column 8 - Native error: 30160"},
      {"select sor, from gcd", 30160, nullptr},
      {"select sor as 1 from gcd", 30162,
       "Field pseudonym expected, but '1' found at line 1, column 15 - Native error: 30162"},
      {"select top x sor from gcd", 30158,
       "Integer expected, but 'x' found at line 1, column 12 - Native error: 30158"},
      {"select top 1, y sor from gcd", 30159, nullptr},
      {"select sor into 1 from gcd", 30165, nullptr},
      {"select sor from 1", 30180,
       "Table name expected, but '1' found at line 1, column 17 - Native error: 30180"},
      {"select sor from gcd, 2", 30181, nullptr},
      {"select sor from gcd as 3", 30177, nullptr},
      {"select sor from gcd password x", 30178, nullptr},
      {"select sor from gcd into x", 11337,
       "INTO clause should be before FROM, line 1, column 21 - Native error: 11337"},
      {"select sor from gcd group kod", 30185, nullptr},
      {"select sor from gcd order sorrend", 30188,
       "Token 'BY' expected, but 'sorrend' found at line 1, column 27 - Native error: 30188"},
      {"select sor from gcd order by ,", 30187,
       "Field name expected, but ',' found at line 1, column 30 - Native error: 30187"},
      {"select sor from gcd order by sor, ,", 30189, nullptr},
      {"select sor from gcd order by gcd. 1", 30186, nullptr},
      {"select sor from gcd order by index 1", 11244, nullptr},
      {"select sor from gcd union corresponding by sor", 30193, nullptr},
      {"select sor from gcd union sor", 30194,
       "Token 'SELECT' expected, but 'sor' found at line 1, column 27 - Native error: 30194"},
      {"select sor from gcd where", 30118, nullptr},
      {"select", 30161, nullptr},
      // Tokens after the last clause, the first of them named.
      {"select sor from gcd where kod=1 xyz", 30980,
       "Unexpected token 'xyz' after the end of the statement at line 1, column 33 - Native "
       "error: 30980"},
      {"select sor from gcd g h", 30980, nullptr},
      {"select sor from gcd order by sor desc nocase x", 30980, nullptr},
      // LIMIT is the clause only before a number; here it is the alias.
      {"select sor from gcd limit x", 30980,
       "Unexpected token 'x' after the end of the statement at line 1, column 27 - Native "
       "error: 30980"},
      // Numbers a clause cannot take: ORDER BY counts columns from 1 (0 once
      // sorted by the hidden ID, 4294967297 by column 1); TOP takes
      // 0 .. 2^63-1 (a number beyond once gave no row).
      {"select sor from gcd order by 0", 30981,
       "Number '0' is out of range for ORDER BY column at line 1, column 30 - Native error: "
       "30981"},
      {"select sor from gcd order by 4294967297", 30981, nullptr},
      {"select sor from gcd order by 2147483648", 30981, nullptr},
      {"select sor from gcd order by 99999999999999999999", 30981, nullptr},
      {"select sor from gcd order by 1ab", 30187,
       "Field name expected, but '1ab' found at line 1, column 30 - Native error: 30187"},
      {"select top 99999999999999999999 sor from gcd", 30982,
       "Number '99999999999999999999' is out of range for TOP at line 1, column 12 - Native "
       "error: 30982"},
      {"select top 9223372036854775808 sor from gcd", 30982, nullptr},
      // A hexadecimal number arrives as the signed value of its bits: -1.
      {"select top $FFFFFFFFFFFFFFFF sor from gcd", 30982, nullptr},
      {"select top 1, 99999999999999999999 sor from gcd", 30983, nullptr},
      {"select top 12ab sor from gcd", 30158,
       "Integer expected, but '12ab' found at line 1, column 12 - Native error: 30158"},
      {"select top 1, 2ab sor from gcd", 30159, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    const TFailure failure = FailureOf([&] { Select(c.text); });
    EXPECT_EQ(failure.Native, c.native) << failure.Message;
    if (c.message != nullptr) {
      EXPECT_EQ(failure.Message, c.message);
    }
    EXPECT_FALSE(q2.Active());
    EXPECT_FALSE(q2.Prepared());
  }
}

// Errors found while the operator tree is built; a failed statement leaves
// nothing behind, and the query runs the next text at once.
TEST_F(SelectCommand, TreeErrors) {
  struct TCase {
    const char* text;
    int32_t native;
    const char* message;
  } const cases[] = {
      {"select nosuch from gcd", 10305, "Cannot find field nosuch - Native error: 10305"},
      {"select sor from nosuch", 11505, "Table 'nosuch' does not exist - Native error: 11505"},
      {"select sor from gcd where nosuch=1", 30144,
       "Search condition is not applicable - Native error: 30144"},
      // The first operand is handed over, the second stays.
      {"select sor from gcd where kod=1 and nosuch=2", 30144, nullptr},
      {"select sor from gcd having kod=1", 30144, nullptr},
      {"select sor from gcd order by nosuch", 30195,
       "Column 'nosuch' from ORDER BY clause not found - Native error: 30195"},
      {"select sor from gcd order by 2", 11666,
       "Invalid field number in ORDER BY clause. FieldNo = 2, number of fields = 1 - Native "
       "error: 11666"},
      // A column made visible only for sorting is not in the select list.
      {"select sor from gcd order by sorrend, 2", 11666,
       "Invalid field number in ORDER BY clause. FieldNo = 2, number of fields = 1 - Native "
       "error: 11666"},
      {"select * from gcd order by 11", 11666, nullptr},
      // Integer arithmetic that its type cannot hold fails instead of wrapping.
      {"select 9223372036854775807 + 1 from gcd", 30127,
       "Integer overflow: 9223372036854775807 + 1 does not fit in type 'SIGNEDINT64' - Native "
       "error: 30127"},
      {"select -9223372036854775807 - 2 from gcd", 30127, nullptr},
      {"select 4294967296 * 4294967296 from gcd", 30127, nullptr},
      {"select (-9223372036854775807 - 1) / -1 from gcd", 30127, nullptr},
      {"select -(-9223372036854775807 - 1) from gcd", 30126, nullptr},
      // Operands of a union that present different numbers of columns.
      {"select sor from gcd union select sor, kod from gcd", 31240,
       "The operands of UNION present 1 and 2 columns - Native error: 31240"},
      // A name both sides of a join know, and a column outside GROUP BY.
      {"select sor from gcd a, gcd b where a.id = b.id", kKivErrAmbiguousColumn,
       "Ambiguous field reference to 'sor' - Native error: 30176"},
      {"select kod, sor from gcd group by kod", kKivErrNotInGroupBy, nullptr},
      // A derived table needs an alias; its own failure comes back inside 10303.
      {"select sor from (select sor from gcd)", 11655, nullptr},
      {"select x.sor from (select nosuch from gcd) x", 10303, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    const TFailure failure = FailureOf([&] { Select(c.text); });
    EXPECT_EQ(failure.Native, c.native) << failure.Message;
    if (c.message != nullptr) {
      EXPECT_EQ(failure.Message, c.message);
    }
    EXPECT_FALSE(q2.Prepared());
    EXPECT_EQ(Select("select sor from gcd where kod=0 and ap=-1").Rows.size(), 1u);
  }
}

// Joins and grouping against a nested-loop model over random keys with
// NULLs and duplicates, the two sides' keys of two number types (an integer
// meets the double of its value), so the hash buckets must agree with
// equality and NULL must meet nothing.
TEST_F(SelectCommand, JoinsAndGroupingAgreeWithANestedLoopModel) {
  std::mt19937 random(20261213);
  Exec("drop table if exists jl");
  Exec("drop table if exists jr");
  Exec("create table jl (id integer, k integer)");
  Exec("create table jr (id integer, k double)");
  std::vector<std::optional<int>> left;
  std::vector<std::optional<int>> right;
  auto fill = [&](const char* table, std::vector<std::optional<int>>& keys, const char* suffix) {
    for (int i = 0; i < 80; ++i) {
      std::optional<int> k;
      if (random() % 6 != 0) k = static_cast<int>(random() % 15);
      keys.push_back(k);
      Exec(std::string("insert into ") + table + " values (" + std::to_string(i) + ", " +
           (k ? std::to_string(*k) + suffix : "null") + ")");
    }
  };
  fill("jl", left, "");
  fill("jr", right, ".0");

  struct TKind {
    const char* join;
    bool keepLeft;
    bool keepRight;
  } const kKinds[] = {{"join", false, false},
                      {"left join", true, false},
                      {"right join", false, true},
                      {"full outer join", true, true}};
  for (const TKind& kind : kKinds) {
    SCOPED_TRACE(kind.join);
    std::vector<TStrings> expected;
    std::vector<bool> rightMatched(right.size(), false);
    for (size_t l = 0; l < left.size(); ++l) {
      bool matched = false;
      for (size_t r = 0; r < right.size(); ++r) {
        if (!left[l] || !right[r] || *left[l] != *right[r]) continue;
        expected.push_back({std::to_string(l), std::to_string(r)});
        matched = true;
        rightMatched[r] = true;
      }
      if (!matched && kind.keepLeft) expected.push_back({std::to_string(l), ""});
    }
    if (kind.keepRight)
      for (size_t r = 0; r < right.size(); ++r)
        if (!rightMatched[r]) expected.push_back({"", std::to_string(r)});
    std::vector<TStrings> rows =
        Select(std::string("select jl.id, jr.id from jl ") + kind.join + " jr on jl.k = jr.k").Rows;
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
  }

  // Groups: NULL keys form one group; COUNT(*) counts rows, SUM adds ids.
  std::map<std::string, std::pair<long, long>> groups;
  for (size_t l = 0; l < left.size(); ++l) {
    auto& group = groups[left[l] ? std::to_string(*left[l]) : ""];
    ++group.first;
    group.second += static_cast<long>(l);
  }
  std::vector<TStrings> expected;
  for (const auto& [key, group] : groups)
    expected.push_back({key, std::to_string(group.first), std::to_string(group.second)});
  std::vector<TStrings> rows = Select("select k, count(*), sum(id) from jl group by k").Rows;
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, expected);
  Exec("drop table jl");
  Exec("drop table jr");
}

}  // namespace

namespace {

// A statement with `depth` queries nested in each other below it, each
// level of the given kind; the innermost reads sor of the one GCD row with
// kod = 1 and AP = -1.
std::string Nested(const std::string& kind, int depth) {
  std::string q = "select sor from gcd where kod = 1 and AP = -1";
  for (int i = 0; i < depth; ++i) {
    if (kind == "scalar")
      q = "select (" + q + ") as sor from gcd where kod = 1 and AP = -1";
    else if (kind == "exists")
      q = "select sor from gcd where kod = 1 and AP = -1 and exists (" + q + ")";
    else if (kind == "in")
      q = "select sor from gcd where sor in (" + q + ")";
    else  // derived
      q = "select sor from (" + q + ") d" + std::to_string(i);
  }
  return q;
}

// Column (1-based) of the SELECT that opens the level `level` of a Nested
// statement: the (level + 1)-th "select" of the text.
size_t ColumnOfLevel(const std::string& text, int level) {
  size_t at = 0;
  for (int i = 0; i <= level; ++i) at = text.find("select", i == 0 ? 0 : at + 1);
  return at + 1;
}

}  // namespace

// Sub-queries and derived tables nest up to 64 deep; one level more fails
// before anything runs, naming where the level too many begins.
TEST_F(SelectCommand, QueriesNestUpToTheLimit) {
  for (const std::string kind : {"scalar", "exists", "in", "derived"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(Column(Select(Nested(kind, 64)), "sor"), TStrings{"5,S2,,,,,,,,,,,,-1,"});
    const std::string tooDeep = Nested(kind, 65);
    const TFailure failure = FailureOf([&] { Select(tooDeep); });
    EXPECT_EQ(failure.Native, 31104);
    EXPECT_EQ(failure.Message, "Queries nested more than 64 deep at 'select', line 1, column " +
                                   std::to_string(ColumnOfLevel(tooDeep, 65)) +
                                   " - Native error: 31104");
  }
  // Query expressions in brackets: 64 are a statement, 65 too many.
  const std::string inner = "select sor from gcd where kod = 1 and AP = -1";
  EXPECT_EQ(Select(std::string(64, '(') + inner + std::string(64, ')')).Rows.size(), 1u);
  const TFailure brackets =
      FailureOf([&] { Select(std::string(100000, '(') + inner + std::string(100000, ')')); });
  EXPECT_EQ(brackets.Native, 31104);
  EXPECT_EQ(brackets.Message,
            "Queries nested more than 64 deep at '(', line 1, column 65 - Native error: 31104");
}

// Nested sub-queries over one table never take its lock once per level:
// 40 levels of EXISTS, each reading the table twice (a self join). And
// correlated levels: row k of the outer level stays when a chain
// k < k1 < k2 < k3 of rows exists (rows 1..5: k = 1 and 2).
TEST_F(SelectCommand, NestedSubQueriesOverOneTable) {
  Exec("create table nest5 (k integer)");
  for (int k = 1; k <= 5; ++k) Exec("insert into nest5 values (" + std::to_string(k) + ")");
  std::string q = "select 1 from nest5 b40 join nest5 c40 on b40.k = c40.k where b40.k > 4";
  for (int i = 39; i >= 0; --i) {
    const std::string b = "b" + std::to_string(i);
    const std::string c = "c" + std::to_string(i);
    q = "select " + b + ".k from nest5 " + b + " join nest5 " + c + " on " + b + ".k = " + c +
        ".k where exists (" + q + ")";
  }
  EXPECT_EQ(Select(q).Rows.size(), 5u);
  std::string chain = "select 1 from nest5 x3 where x3.k > x2.k";
  for (int i = 2; i >= 1; --i)
    chain = "select 1 from nest5 x" + std::to_string(i) + " where x" + std::to_string(i) +
            ".k > x" + std::to_string(i - 1) + ".k and exists (" + chain + ")";
  chain = "select x0.k from nest5 x0 where exists (" + chain + ")";
  EXPECT_EQ(Column(Select(chain + " order by 1"), "k"), (TStrings{"1", "2"}));
  q2.Close();
  Exec("drop table nest5");
}

// A statement far beyond the limit is refused at once, and one at the limit
// runs quickly: 4000 nested scalar sub-queries took half a minute and
// gigabytes, 64 nested EXISTS failed on the table's lock. The bounds are
// generous (sanitizer builds on a shared machine).
TEST_F(SelectCommand, DeepNestingIsCheap) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(FailureOf([&] { Select(Nested("scalar", 4000)); }).Native, 31104);
  EXPECT_EQ(FailureOf([&] { Select(Nested("derived", 3000)); }).Native, 31104);
  for (const std::string kind : {"scalar", "exists", "in", "derived"})
    EXPECT_EQ(Select(Nested(kind, 64)).Rows.size(), 1u) << kind;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}
