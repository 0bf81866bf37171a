// Statements of hostile length and nesting through the whole road (lexer,
// parser, alias resolution, hand-off to the operator tree, table filter,
// evaluation, destruction). Each of these used to exhaust the stack or run
// for hours; they must answer correctly or fail with the nesting error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/KivSQLTestSupport.h"

using namespace kivsql;

namespace {

using TStrings = std::vector<std::string>;

constexpr int32_t kNestedTooDeeply = 30924;

// `first`, then `count - 1` more terms made by `term(i)`, joined by `glue`.
template <typename Term>
std::string Chain(int count, const std::string& glue, Term term) {
  std::string text;
  text.reserve(static_cast<size_t>(count) * 16);
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += glue;
    text += term(i);
  }
  return text;
}

std::string Nested(int depth, const std::string& inner) {
  return std::string(static_cast<size_t>(depth), '(') + inner +
         std::string(static_cast<size_t>(depth), ')');
}

class LongStatement : public TGcdTest {
 protected:
  void SetUp() override {
    TGcdTest::SetUp();
    for (int kod = 0; kod < 5; ++kod)
      ASSERT_EQ(Exec("insert into gcd (sor, kod, ap) values ('s" + std::to_string(kod) + "', " +
                     std::to_string(kod) + ", -1)"),
                1);
  }
};

TEST_F(LongStatement, LongOrChainSelectsTheMatchingRows) {
  // kod = 100000 .. 199999 match nothing; kod=3 at the very end matches.
  std::string where =
      Chain(100000, " or ", [](int i) { return "kod=" + std::to_string(100000 + i); }) +
      " or kod=3";
  EXPECT_EQ(Column(Select("select sor from gcd where " + where), "sor"), TStrings{"s3"});
  // A shorter chain (still far deeper than the stack allowed when OR nested
  // to the left) as the first operand of an AND, and under NOT.
  where.assign(Chain(20000, " or ", [](int i) { return "kod=" + std::to_string(100000 + i); }) +
               " or kod=3");
  EXPECT_EQ(Column(Select("select sor from gcd where (" + where + ") and ap=-1"), "sor"),
            TStrings{"s3"});
  EXPECT_EQ(Select("select sor from gcd where not (" + where + ")").Rows.size(), 4u);
}

TEST_F(LongStatement, LongAndChainIsSplitInLinearTime) {
  // Every kod but 2 is excluded term by term: 40 000 terms handed to the
  // table operator and on to the table's filter.
  const std::string where =
      Chain(40000, " and ", [](int i) { return "kod<>" + std::to_string(i == 2 ? -7 : i); });
  EXPECT_EQ(Column(Select("select sor from gcd where " + where), "sor"), TStrings{"s2"});
  // DELETE takes the same road.
  EXPECT_EQ(Exec("delete from gcd where " + where), 1);
  EXPECT_EQ(Select("select sor from gcd").Rows.size(), 4u);
}

TEST_F(LongStatement, LongArithmeticChainsEvaluate) {
  struct TCase {
    std::string Expression;
    std::string Expected;
  };
  const TCase cases[] = {
      {Chain(150000, "*", [](int) { return "1"; }), "1"},
      {Chain(100000, "+", [](int) { return "1"; }), "100000"},
      {Chain(100000, "-", [](int i) { return i == 0 ? "100000" : "1"; }), "1"},
      {"kod+" + Chain(50000, "*", [](int) { return "1"; }), "5"},
      // A run of one operator after a change keeps the left grouping:
      // (((2*3)/2)/3) is 1 in integers, not 2*3/(2/3).
      {"2*3/2/3", "1"},
  };
  for (const TCase& c : cases) {
    const TRows rows = Select("select " + c.Expression + " from gcd where kod=4");
    ASSERT_EQ(rows.Rows.size(), 1u) << c.Expression.substr(0, 40);
    EXPECT_EQ(rows.Rows[0][0], c.Expected) << c.Expression.substr(0, 40);
  }
  // 20 000 concatenated two-letter texts keep every letter.
  const TRows text = Select("select " + Chain(20000, " || ", [](int) { return "'ab'"; }) +
                            " from gcd where kod=4");
  ASSERT_EQ(text.Rows.size(), 1u);
  EXPECT_EQ(text.Rows[0][0].size(), 40000u);
}

TEST_F(LongStatement, NestingBeyondTheLimitFailsCleanly) {
  // Parentheses below the limit work, at the condition and value levels.
  EXPECT_EQ(Column(Select("select sor from gcd where " + Nested(60, "kod=1")), "sor"),
            TStrings{"s1"});
  EXPECT_EQ(Select("select " + Nested(60, "kod") + " from gcd where kod=1").Rows[0][0], "1");
  struct TCase {
    std::string Statement;
  };
  const TCase cases[] = {
      {"select sor from gcd where " + Nested(100000, "kod=1")},
      {"select " + Nested(100000, "1") + " from gcd"},
      {"select upper(" + Nested(5000, "'x'") + ") from gcd"},
      // Operators that alternate nest the tree one level per change.
      {"select " + Chain(100000, "", [](int i) { return i % 2 ? "/1" : "*1"; }).substr(1) +
       " from gcd"},
  };
  for (const TCase& c : cases) {
    const TFailure failure = FailureOf([&] { Select(c.Statement); });
    EXPECT_EQ(failure.Native, kNestedTooDeeply)
        << c.Statement.substr(0, 40) << ": " << failure.Message;
  }
}

TEST_F(LongStatement, ParenthesesAroundTextParseOnce) {
  // Every level of parentheses around a text used to double the parse time:
  // 24 levels took seconds, these would take longer than the universe.
  for (int depth : {40, 90}) {
    const TRows rows = Select("select " + Nested(depth, "'x'") + " from gcd where kod=0");
    ASSERT_EQ(rows.Rows.size(), 1u) << depth;
    EXPECT_EQ(rows.Rows[0][0], "x");
    const TRows concat =
        Select("select " + Nested(depth, "'x' || sor") + " || 'y' from gcd where kod=0");
    ASSERT_EQ(concat.Rows.size(), 1u) << depth;
    EXPECT_EQ(concat.Rows[0][0], "xs0y");
    // The same inside a condition, where the parser also tries the
    // parenthesised text as a condition first.
    EXPECT_EQ(
        Column(Select("select sor from gcd where " + Nested(depth, "'s1'") + " = sor"), "sor"),
        TStrings{"s1"});
  }
}

}  // namespace
