// The expression grammar (trees, backtracking, errors with positions) and the
// evaluation of values that need no row.
#include <gtest/gtest.h>

#include <string>

#include "engine/eval/KivExpressionsTestSupport.h"
#include "platform/KivLocale.h"
#include "sql/KivExpressionsParser.h"
#include "sql/KivLexer.h"
#include "support/KivTestSupport.h"

namespace {

using kivtest::Dump;
using kivtest::ParseCondition;
using kivtest::ParseValue;

// The tool's condition: one AND over the two comparisons in written order;
// the constants are SIGNEDINT64 and -1 is a unary minus over 1, not folded.
TEST(ExpressionGrammar, ToolConditionIsOneAndOfTwoComparisons) {
  auto e = ParseCondition("kod=3 and AP=-1");
  const TKivExprNode* root = e->Root();
  // This is an ASSERT rather than an EXPECT because the Operand walks below reach into the tree by
  // position, so a tree of any other shape would make them read the wrong nodes.
  ASSERT_EQ(Dump(*e), "AND(=(kod,3),=(AP,-(1)))");
  ASSERT_EQ(root->Kind(), TKivExprNodeKind::Boolean);
  const TKivExprNode* first = root->Operand(0);
  EXPECT_EQ(first->Kind(), TKivExprNodeKind::Comparison);
  // The field is written on the left, so Operand(1) of the first comparison is the constant 3, not
  // KOD.
  EXPECT_EQ(first->Operand(1)->Value().DataType(), bftSignedInt64);
  EXPECT_EQ(first->Operand(1)->Value().AsLargeInt(), 3);
  // Operand(1) of the root is the second comparison, and its Operand(1) is the right-hand side,
  // the unary minus shown as -(1) in the dump.
  const TKivExprNode* minus = root->Operand(1)->Operand(1);
  EXPECT_EQ(minus->Kind(), TKivExprNodeKind::Arithmetic);
  EXPECT_EQ(minus->Operator, eocUnaryMinus);
  EXPECT_EQ(minus->Operand(0)->Kind(), TKivExprNodeKind::Const);
  // The minus keeps its own constant operand, which shows that -1 is not folded into a single
  // negative constant at parse time.
  EXPECT_EQ(minus->Operand(0)->Value().DataType(), bftSignedInt64);
  // SQL statements compare with SQL NULL rules.
  EXPECT_EQ(static_cast<const TKivExprNodeComparison*>(first)->SqlNulls, 1);
}

// Flattening dissolves the inner AND once and appends its operands after
// the comparison on PSZ; a double-quoted text is a string constant.
TEST(ExpressionGrammar, RootAndIsFlattenedOnce) {
  // In trace form the root starts with the operands (inner AND, psz="X"); the inner AND is removed
  // and its two comparisons follow, so psz sits at index 0, then kod=3, then AP=-2.
  EXPECT_EQ(Dump(*ParseCondition("(kod=3 and AP=-2) and psz=\"X\"")),
            "AND(=(psz,'X'),=(kod,3),=(AP,-(2)))");
  // Only the root's direct AND operands are dissolved.
  EXPECT_EQ(Dump(*ParseCondition("a=1 and (b=2 or (c=3 and d=4))")),
            "AND(=(a,1),OR(=(b,2),AND(=(c,3),=(d,4))))");
}

// Each text is parsed as a condition and compared through Dump's prefix form. IS TRUE and IS FALSE
// fold into the condition itself or a NOT over it and add no node of their own, while NOT BETWEEN,
// NOT IN and NOT LIKE become single negated operators.
TEST(ExpressionGrammar, TreesOfTheLanguage) {
  struct TCase {
    const char* text;
    const char* tree;
  } const kCases[] = {
      // connectives: one OR over its terms in written order, AND binds
      // tighter
      {"x=1 or y=2 and z=3", "OR(=(x,1),AND(=(y,2),=(z,3)))"},
      {"x=1 or y=2 or z=3", "OR(=(x,1),=(y,2),=(z,3))"},
      {"x=1 or (y=2 or z=3)", "OR(=(x,1),OR(=(y,2),=(z,3)))"},
      {"not x = 1", "NOT(=(x,1))"},
      {"! x = 1", "NOT(=(x,1))"},
      {"not (x = 1 or y = 2)", "NOT(OR(=(x,1),=(y,2)))"},
      // comparison operators by token text
      {"x == 1", "=(x,1)"},
      {"x != 1", "<>(x,1)"},
      {"x <> 1", "<>(x,1)"},
      {"x >= 1", ">=(x,1)"},
      {"x <= 1", "<=(x,1)"},
      {"1 < x", "<(1,x)"},
      {"x = null", "=(x,NULL)"},
      // predicates
      {"x between 1 and 5 and y = 2", "AND(BETWEEN(x,1,5),=(y,2))"},
      {"x not between 1 and 5", "NOT BETWEEN(x,1,5)"},
      {"x in (1, 2, 3)", "IN(x,1,2,3)"},
      {"x not in (1)", "NOT IN(x,1)"},
      {"x like 'a%'", "LIKE(x,'a%')"},
      {"x not like 'a%'", "NOT LIKE(x,'a%')"},
      {"x is null", "IS NULL(x)"},
      {"x is not null", "IS NOT NULL(x)"},
      {"true", "TRUE"},
      // IS TRUE / FALSE / UNKNOWN after a condition
      {"(x = 1) is true", "=(x,1)"},
      {"(x = 1) is not true", "NOT(=(x,1))"},
      {"(x = 1) is false", "NOT(=(x,1))"},
      {"(x = 1) is not false", "=(x,1)"},
      {"(x = 1) is unknown", "IS NULL(=(x,1))"},
      {"(x = 1) is not unknown", "IS NOT NULL(=(x,1))"},
      // arithmetic: a - b is a sum with a negated term; a run of one
      // operator is one node, a change of operator groups what came before
      {"a - b > 0", ">(+(a,-(b)),0)"},
      {"a * b + c / d = e % f", "=(+(*(a,b),/(c,d)),%(e,f))"},
      {"a * b * c = 1", "=(*(a,b,c),1)"},
      {"a * b / c / d * e = 1", "=(*(/(*(a,b),c,d),e),1)"},
      {"a & b = 1", "=(&(a,b),1)"},
      {"a << 2 = b shl 1", "=(<<(a,2),<<(b,1))"},
      {"~a = -2", "=(~(a),-(2))"},
      {"(kod + 1) * 2 = 8", "=(*(+(kod,1),2),8)"},
      {"-(a) = +b", "=(-(a),b)"},
      // texts are concatenated, not added
      {"a || 'x' = 'y'", "=(||(a,'x'),'y')"},
      {"psz + 'x' = 'yx'", "=(||(psz,'x'),'yx')"},
      {"'a' || 'b' || c = 'abc'", "=(||('a','b',c),'abc')"},
      // names
      {"t.kod = 3", "=(t.kod,3)"},
      {"[my field] = `other`", "=(my field,other)"},
      // functions
      {"upper(psz) = 'X'", "=(UPPER(psz),'X')"},
      {"length(trim(psz)) = 3", "=(LENGTH(TRIM(psz)),3)"},
      {"substring(psz from 2 for 3) = 'abc'", "=(SUBSTRING(psz,2,3),'abc')"},
      {"substring(psz, 2) = 'abc'", "=(SUBSTRING(psz,2),'abc')"},
      {"position('a' in psz) = 1", "=(POS('a',psz),1)"},
      {"cast(kod as varchar(10)) = '3'", "=(CAST(kod),'3')"},
      {"isnull(ap)", "ISNULL(ap)"},
      {"isnull(ap, 0) = 0", "=(ISNULL(ap,0),0)"},
      {"count(*) > 1", ">(COUNT(*)(),1)"},
      {"max(kod) = 3", "=(MAX(kod),3)"},
      {"abs(kod) = 3", "=(#57(kod),3)"},
      // sub-queries
      {"exists (select * from t)", "EXISTS()"},
      {"not exists (select * from t)", "NOT(EXISTS())"},
      {"x in (select a from t where b = (1))", "IN SELECT(x)"},
      {"x = (select max(a) from t)", "=(x,SELECT())"},
  };
  // The error code is asserted before Dump because e is only assigned when ParseCondition returns;
  // after a throw it stays a null unique_ptr.
  for (const TCase& c : kCases) {
    // SCOPED_TRACE adds the case text to every failure message inside this loop pass.
    SCOPED_TRACE(c.text);
    std::unique_ptr<TKivExpression> e;
    ASSERT_EQ(KivNativeErrorOf([&] { e = ParseCondition(c.text); }), 0);
    EXPECT_EQ(Dump(*e), c.tree);
  }
}

// The sub-query text is stored in re-tokenised form: the doubled quote in 'it''s' becomes a
// double-quoted text with one apostrophe, and tokens are rejoined with single spaces, so (1)
// becomes ( 1 ).
TEST(ExpressionGrammar, SubQueryKeepsItsText) {
  auto e = ParseCondition("x in (select a from t where b = 'it''s' and c = (1))");
  // The cast holds because, for an IN over a select, the root itself is the sub-query node, which
  // dumps as IN SELECT(x).
  const auto* sub = static_cast<const TKivExprNodeSubQuery*>(e->Root());
  EXPECT_EQ(sub->SqlText(), "select a from t where b = \"it's\" and c = ( 1 )");
}

// Parse errors name the token and its position; a failed parse leaves no
// tree behind.
TEST(ExpressionGrammar, ErrorsCarryCodesAndPositions) {
  // Each case gives the native code and a part of the message; the check uses find, so the message
  // may carry more text around that part.
  struct TCase {
    const char* text;
    int32_t code;
    const char* message;
  } const kCases[] = {
      {"kod", 30066, "Boolean expression expected, but 'kod' found at line 1, column 1"},
      {"kod=3 and 5", 30069, "Boolean expression expected, but '5' found at line 1, column 11"},
      {"kod=3 or 5", 30070, "Boolean expression expected, but '5' found at line 1, column 10"},
      {"not 5", 30068, "Boolean expression expected, but '5' found at line 1, column 5"},
      {"kod=3 and", 30063, "Unexpected end of SQL command found at line 1, column 7"},
      {"kod =", 30063, "Unexpected end of SQL command found at line 1, column 5"},
      {"(kod=3) is maybe", 30067,
       "Token 'TRUE, FALSE or UNKNOWN' expected, but 'maybe' found at line 1, column 12"},
      {"kod = (1 2)", 30071, "Token ')' expected, but '2' found at line 1, column 10"},
      {"cast(kod as foo) = 1", 30077, "Cannot convert an expression to specified type: 'foo'"},
      {"upper() = 'a'", 30102, "Argument expected for function 'UPPER' at line 1, column 7"},
      {"pos('a') = 1", 30102, "Argument expected for function 'POS' at line 1, column 8"},
      {"x in (1 2)", 30919, "')' or ',' symbol expected, but '2' found at line 1, column 9"},
      {"x between 1 or 2", 30920, "Token 'AND' expected, but 'or' found at line 1, column 13"},
      {"upper(psz = 'a'", 30059, "Missing symbol ')'"},  // the lexer's own check
      // Decimal integers beyond 64 bits never keep only their low bits.
      {"kod = 18446744073709551615", 30925,
       "Number '18446744073709551615' is out of range for a 64-bit integer at line 1, column 7"},
      {"kod = 9223372036854775808", 30925, "Number '9223372036854775808' is out of range"},
  };
  // The lexer and expression are built here rather than through ParseCondition so that e outlives
  // the throw and can be checked afterwards.
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.text);
    TKivLexer lexer(c.text, nullptr);
    std::string message;
    TKivExpression e;
    EXPECT_EQ(KivNativeErrorOf(
                  [&] {
                    // An ASSERT failing inside the lambda returns only from the lambda;
                    // KivParseCondition is then skipped, and the code check below also fails.
                    ASSERT_TRUE(lexer.NextStatement());
                    KivParseCondition(e, lexer);
                  },
                  &message),
              c.code);
    // Columns count from 1 at the token's first character: in "kod=3 and 5" the 5 stands at column
    // 11. An unexpected end reports the last token read, so "kod=3 and" gives column 7, where
    // "and" begins.
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    // After any failure the expression holds no tree at all, not the part that was parsed before
    // the error.
    EXPECT_TRUE(e.IsEmpty());
  }
}

// After "kod=3" the lexer has no tokens left. A second parse then fails at once, and the condition
// parser and the value parser report this with different codes.
TEST(ExpressionGrammar, EndOfStatementAndLeftoverTokens) {
  TKivLexer lexer("kod=3", nullptr);
  ASSERT_TRUE(lexer.NextStatement());
  TKivExpression e;
  KivParseCondition(e, lexer);
  EXPECT_TRUE(lexer.EndOfStatement());
  EXPECT_EQ(KivNativeErrorOf([&] { KivParseCondition(e, lexer); }), 30118);
  EXPECT_EQ(KivNativeErrorOf([&] { KivParseValue(e, lexer); }), 30136);

  // The parser stops at the first token that cannot continue the condition.
  TKivLexer statement("kod=3 order by sor", nullptr);
  ASSERT_TRUE(statement.NextStatement());
  // The parse ends without error at ORDER, because ORDER cannot continue a condition, and the
  // token is left unconsumed for the rest of the statement.
  KivParseCondition(e, statement);
  TToken next;
  // GetCurrentToken yields the token the parser stopped at, so nothing after the condition has
  // been consumed.
  ASSERT_TRUE(statement.GetCurrentToken(next));
  EXPECT_TRUE(IsReservedWord(next, rwOrder));
}

// Numbers are read with "." whatever the user's decimal separator.
TEST(ExpressionGrammar, FloatLiteralIgnoresTheLocale) {
  // The separator is process-wide state. It is restored right after the parse and before the
  // ASSERTs, so a failing assertion cannot leave ',' in place for later tests.
  const char saved = KivPlatform::DecimalSeparator();
  KivPlatform::SetDecimalSeparator(',');
  auto e = ParseValue("123.4556");
  KivPlatform::SetDecimalSeparator(saved);
  ASSERT_EQ(e->Root()->Value().DataType(), bftFloat);
  EXPECT_EQ(e->Root()->Value().AsFloat(), 123.4556);
}

// The parameter is declared as Kod and written as :KOD, so names match whatever their case. The
// second parameter is never assigned a value.
TEST(ExpressionGrammar, ParametersBecomeMarkedConstants) {
  TKivSQLParams params;
  TKivSQLParam& p = params.Add();
  p.SetName("Kod");
  p.SetAsInteger(7);
  TKivSQLParam& q = params.Add();
  q.SetName("none");  // NULL: an untyped NULL constant
  // The two false arguments are CaseInsensitive and PartialCompare. The params reach the lexer,
  // which resolves the :name tokens against them.
  auto e = ParseCondition("kod = :KOD and ap = :none", false, false, &params);
  std::vector<TKivExprNodeConst*> found;
  // CollectParams fills the vector in the order the constants appear in the tree, so KOD's
  // constant comes before AP's.
  e->CollectParams(found);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->Value().AsInteger(), 7);
  // The stored hash equals the hash of the lowercase spelling, although the name was declared as
  // Kod and written as :KOD.
  EXPECT_EQ(found[0]->ParamNameHash, KivParamNameHash("kod"));
  EXPECT_TRUE(found[1]->Value().IsNull());
  EXPECT_EQ(found[1]->Value().DataType(), bftUnknown);
}

// Values that need no row: arithmetic, bit operations, strings, CAST.
TEST(ExpressionValues, ComputeWithoutARow) {
  // Integer arithmetic stays SIGNEDINT64, while functions that return counts or positions give
  // SIGNEDINT32. A worked case: "2 * 3 / 4 * 8" evaluates 6 / 4 = 1 in integers, then 1 * 8 = 8.
  // Another: substring('abcdef', 0, 2) covers positions 0 and 1, and only position 1 lies in the
  // text, so the result is "a".
  struct TCase {
    const char* text;
    const char* result;  // AsString of the value, "NULL" for NULL
    uint8_t type;
  } const kCases[] = {
      {"1 + 2 * 3", "7", bftSignedInt64},
      {"10 - 4 - 3", "3", bftSignedInt64},
      {"-1", "-1", bftSignedInt64},
      {"7 % 3", "1", bftSignedInt64},
      {"7 mod 3", "1", bftSignedInt64},
      {"~0", "-1", bftSignedInt64},
      {"$FFFFFFFFFFFFFFFF", "-1", bftSignedInt64},  // hexadecimal keeps its 64 bits
      {"9223372036854775807", "9223372036854775807", bftSignedInt64},
      {"6 & 3", "2", bftSignedInt64},
      {"6 | 3", "7", bftSignedInt64},
      {"6 ^ 3", "5", bftSignedInt64},
      {"1 << 4", "16", bftSignedInt64},
      {"256 shr 4", "16", bftSignedInt64},
      // runs of one operator fold from the left, in integers
      {"100 / 5 / 2", "10", bftSignedInt64},
      {"2 * 3 / 4 * 8", "8", bftSignedInt64},
      {"1 shl 2 shl 3", "32", bftSignedInt64},
      {"7 % 4 % 2", "1", bftSignedInt64},
      {"2 * 3 * 0.5", "3", bftFloat},
      {"'ab' || 'cd'", "abcd", bftString},
      {"'ab' + 'cd'", "abcd", bftString},
      {"upper('abc')", "ABC", bftString},
      {"lower('\xC1"
       "BC')",
       "\xE1"
       "bc",
       bftString},  // the code page's letters
      {"trim('  a b  ')", "a b", bftString},
      {"ltrim('  a ')", "a ", bftString},
      {"rtrim('  a ')", "  a", bftString},
      {"length('abc')", "3", bftSignedInt32},
      {"pos('b', 'abc')", "2", bftSignedInt32},
      {"position('x' in 'abc')", "0", bftSignedInt32},
      {"substring('abcdef' from 2 for 3)", "bcd", bftString},
      {"substring('abcdef', 5)", "ef", bftString},
      {"substring('abcdef', 0, 2)", "a", bftString},
      {"substring('abcdef', 9)", "NULL", bftString},
      {"cast('12' as integer) + 1", "13", bftSignedInt64},
      {"cast(3.9 as integer)", "3", bftSignedInt32},
      {"cast('abcdef' as varchar(3))", "abc", bftString},
      {"isnull(null, 5)", "5", bftSignedInt32},
      {"tostring(12)", "12", bftString},
      {"null", "NULL", bftSignedInt32},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<TKivExpression> e;
    ASSERT_EQ(KivNativeErrorOf([&] { e = ParseValue(c.text); }), 0);
    const TKivVariant* v = nullptr;
    // v points at a value held inside e, so it is read only while e is alive.
    ASSERT_EQ(KivNativeErrorOf([&] { v = &e->EvaluateValue(true); }), 0);
    // A NULL value is turned into the text NULL so that it can be compared with the table's marker
    // in one string comparison.
    EXPECT_EQ(v->IsNull() ? std::string("NULL") : v->AsString(), c.result);
    EXPECT_EQ(v->DataType(), c.type);
  }
}

// CASE, COALESCE, NULLIF and the numeric functions: NULL handling, the
// branch taken, and the type each result keeps.
TEST(ExpressionValues, ConditionalsAndNumericFunctions) {
  // The rounding cases trace as follows. round(1250, -2) goes away from zero to 1300.
  // 4999999999999999999 is below half of 10^19, so rounding at -19 gives 0. |-9223372036854775807|
  // is below half of 10^20, so rounding at -20 also gives 0.
  struct TCase {
    const char* text;
    const char* result;  // AsString of the value, "NULL" for NULL
    uint8_t type;
  } const kCases[] = {
      {"case when 1 = 2 then 'a' when 2 = 2 then 'b' else 'c' end", "b", bftString},
      {"case when 1 = 2 then 'a' end", "NULL", bftString},  // a NULL of the result type
      {"case when null = null then 1 else 2 end", "2", bftSignedInt64},
      {"case when 1 = 1 then 7 else 1 / 0 end", "7", bftSignedInt64},  // no division
      {"case 2 when 1 then 'one' when 2 then 'two' end", "two", bftString},
      {"case null when null then 'n' else 'x' end", "x", bftString},
      {"case 'A' when 'a' then 1 else 0 end", "0", bftSignedInt64},
      {"case 3 when 1 + 2 then 'sum' end", "sum", bftString},
      {"coalesce(null, null, 3, 4)", "3", bftSignedInt64},
      {"coalesce(null, null)", "NULL", bftSignedInt32},
      {"nullif(3, 3)", "NULL", bftSignedInt64},
      {"nullif(3, 4)", "3", bftSignedInt64},
      {"nullif(null, 4)", "NULL", bftSignedInt32},
      {"nullif(3, null)", "3", bftSignedInt64},
      {"abs(-5)", "5", bftSignedInt64},
      {"abs(-2.5)", "2.5", bftFloat},
      {"abs(null)", "NULL", bftSignedInt32},
      {"sign(-0.1)", "-1", bftSignedInt32},
      {"sign(0)", "0", bftSignedInt32},
      {"ceiling(1.2)", "2", bftFloat},
      {"ceil(7)", "7", bftSignedInt64},
      {"floor(-1.2)", "-2", bftFloat},
      {"round(2.5)", "3", bftFloat},
      {"round(-2.5)", "-3", bftFloat},
      {"round(3.14159, 3)", "3.142", bftFloat},
      {"round(1250, -2)", "1300", bftSignedInt64},
      {"round(-1250, -2)", "-1300", bftSignedInt64},
      {"round(4999999999999999999, -19)", "0", bftSignedInt64},
      {"round(-9223372036854775807, -20)", "0", bftSignedInt64},
      {"truncate(-2.7)", "-2", bftFloat},
      {"trunc(1299, -2)", "1200", bftSignedInt64},
      {"power(2, 0.5) * power(2, 0.5)", "2", bftFloat},
      {"pow(null, 2)", "NULL", bftFloat},
      {"random(1)", "0", bftSignedInt64},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<TKivExpression> e;
    ASSERT_EQ(KivNativeErrorOf([&] { e = ParseValue(c.text); }), 0);
    const TKivVariant* v = nullptr;
    ASSERT_EQ(KivNativeErrorOf([&] { v = &e->EvaluateValue(true); }), 0);
    EXPECT_EQ(v->IsNull() ? std::string("NULL") : v->AsString(), c.result);
    EXPECT_EQ(v->DataType(), c.type);
  }
  // The common type of the branches, NULL constants left out.
  EXPECT_EQ(ParseValue("case when 1 = 1 then 1 else 2.5 end")->GetDataType(), aftDouble);
  EXPECT_EQ(ParseValue("case when 1 = 1 then null else 'abc' end")->GetDataType(), aftVarchar);
  // The size is the longest branch's, so 'ab' (2) and 'abcd' (4) give 4.
  EXPECT_EQ(ParseValue("case when 1 = 1 then 'ab' else 'abcd' end")->GetDataSize(), 4);
  EXPECT_EQ(ParseValue("coalesce(null, 2)")->GetDataType(), aftLargeInt);
  EXPECT_EQ(ParseValue("sign(2.5)")->GetDataType(), aftInteger);
  // Failures.
  EXPECT_EQ(KivNativeErrorOf([] { ParseValue("abs('x')")->EvaluateValue(true); }), 30124);
  // -9223372036854775807 - 1 is the smallest int64, -2^63. Its absolute value, 2^63, exceeds the
  // largest int64, so abs fails instead of wrapping.
  EXPECT_EQ(
      KivNativeErrorOf([] { ParseValue("abs(-9223372036854775807 - 1)")->EvaluateValue(true); }),
      30126);
  EXPECT_EQ(KivNativeErrorOf([] { ParseValue("power(-1, 0.5)")->EvaluateValue(true); }), 30125);
  // 9223372036854775807 is at least half of 10^19, so it rounds up to 10^19, which is beyond the
  // int64 range; this raises an error.
  EXPECT_EQ(
      KivNativeErrorOf([] { ParseValue("round(9223372036854775807, -19)")->EvaluateValue(true); }),
      30125);
  // CASE parse failures: a simple CASE without WHEN, WHEN without THEN, a missing END (reported as
  // the general end-of-command code), and a stray token where END should be.
  EXPECT_EQ(KivNativeErrorOf([] { ParseValue("case 1 end"); }), 31100);
  EXPECT_EQ(KivNativeErrorOf([] { ParseValue("case when 1 = 1 2 end"); }), 31101);
  EXPECT_EQ(KivNativeErrorOf([] { ParseValue("case when 1 = 1 then 2"); }), 30063);
  EXPECT_EQ(KivNativeErrorOf([] { ParseValue("case when 1 = 1 then 2 else 3 x"); }), 31102);
}

// The date functions: ISO dates whatever the user's date order, the parts
// of a date-time, and the clock's values in their types.
TEST(ExpressionValues, DateFunctions) {
  // WEEKDAY counts Sunday as 7, while DAYOFWEEK counts it as 1; the two Sunday cases show the two
  // numberings. A plain text is accepted where a date is expected, as in the month case.
  struct TCase {
    const char* text;
    const char* result;  // AsString of the value, "NULL" for NULL
    uint8_t type;
  } const kCases[] = {
      {"extract(year from todate('2024-02-29'))", "2024", bftSignedInt32},
      {"extract(month from '2024-02-29')", "2", bftSignedInt32},
      {"extract(day from todate('2024-02-29'))", "29", bftSignedInt32},
      {"extract(quarter from todate('2024-10-01'))", "4", bftSignedInt32},
      {"extract(weekday from todate('2024-02-25'))", "7", bftSignedInt32},  // a Sunday
      {"extract(dayofweek from todate('2024-02-25'))", "1", bftSignedInt32},
      {"extract(dayname from todate('0001-01-01'))", "Monday", bftString},
      {"extract(monthname from todate('2024-12-31'))", "December", bftString},
      {"extract(hour from todate('2024-12-31'))", "0", bftSignedInt32},
      {"extract(year from null)", "NULL", bftSignedInt32},
      {"todate(null)", "NULL", bftDate},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<TKivExpression> e;
    ASSERT_EQ(KivNativeErrorOf([&] { e = ParseValue(c.text); }), 0);
    const TKivVariant* v = nullptr;
    ASSERT_EQ(KivNativeErrorOf([&] { v = &e->EvaluateValue(true); }), 0);
    EXPECT_EQ(v->IsNull() ? std::string("NULL") : v->AsString(), c.result);
    EXPECT_EQ(v->DataType(), c.type);
  }
  // The date value equals the platform's day number for the same year, month and day.
  EXPECT_EQ(ParseValue("todate('2024-02-29')")->EvaluateValue(true).AsDate(),
            KivPlatform::EncodeDayNumber(2024, 2, 29));
  // Only the types are checked for the clock functions, because their values depend on when the
  // test runs.
  EXPECT_EQ(ParseValue("current_date")->EvaluateValue(true).DataType(), bftDate);
  EXPECT_EQ(ParseValue("current_time")->EvaluateValue(true).DataType(), bftTime);
  EXPECT_EQ(ParseValue("now")->EvaluateValue(true).DataType(), bftDateTime);
  // Both bounds hold at any run time from 2024 on, so this condition checks that the clock
  // functions evaluate, not what they return.
  EXPECT_TRUE(ParseCondition("extract(year from current_timestamp) >= 2024 and "
                             "extract(minute from sysdate()) between 0 and 59")
                  ->IsTrue());
  EXPECT_EQ(ParseValue("extract(dayname from todate('2024-02-26'))")->GetDataType(), aftVarchar);
  // Not a calendar date: the conversion error.
  EXPECT_EQ(KivNativeErrorOf([] { ParseValue("todate('2024-13-01')")->EvaluateValue(true); }),
            30051);
}

TEST(ExpressionValues, ResultTypesAndSizes) {
  EXPECT_EQ(ParseValue("1 + 2.5")->GetDataType(), aftDouble);
  EXPECT_EQ(ParseValue("-1")->GetDataType(), aftLargeInt);
  EXPECT_EQ(ParseValue("length('abc')")->GetDataType(), aftInteger);
  // Concatenation sizes add up: 'abc' (3) plus 'de' (2) gives 5.
  EXPECT_EQ(ParseValue("'abc' || 'de'")->GetDataSize(), 5);
  EXPECT_EQ(ParseValue("cast(1 as varchar(12))")->GetDataSize(), 12);
  EXPECT_EQ(ParseCondition("1 = 1")->GetDataType(), aftLargeInt);  // the operands' common type
  // Only a connective such as AND gives the boolean type; a bare comparison does not (see the line
  // above).
  EXPECT_EQ(ParseCondition("1 = 1 and 2 = 2")->GetDataType(), aftBoolean);
  EXPECT_EQ(ParseValue("1 || 'a'")->GetDataType(), aftVarchar);
  EXPECT_EQ(ParseValue("count(*)")->GetDataType(), aftLargeInt);
  // An expression with no tree has no type to report, so asking for one raises an error.
  EXPECT_EQ(KivNativeErrorOf([] { TKivExpression().GetDataType(); }), 30283);
}

// Parsed but not built yet: evaluating says which, never answers a value.
TEST(ExpressionValues, UnbuiltFormsRaiseNamingThemselves) {
  // The table holds one form at present; further unbuilt forms would be added as rows with the
  // name their message uses.
  struct TCase {
    const char* text;
    const char* name;
  } const kCases[] = {
      {"(select max(a) from t)", "scalar sub-query"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.text);
    auto e = ParseValue(c.text);
    std::string message;
    EXPECT_EQ(KivNativeErrorOf([&] { e->EvaluateValue(true); }, &message), 30910);
    // The message is matched on the text built from the form's name, so each form has to name
    // itself.
    EXPECT_NE(message.find(std::string("Function '") + c.name + "' is not supported yet"),
              std::string::npos)
        << message;
  }
  // EXISTS parses without error, but asking for its truth raises the same code as the scalar
  // sub-query.
  EXPECT_EQ(KivNativeErrorOf([] { ParseCondition("exists (select 1 from t)")->IsTrue(); }), 30910);
}

TEST(ExpressionValues, EvaluationErrors) {
  EXPECT_EQ(KivNativeErrorOf([] { TKivExpression().IsTrue(); }), 30110);
  // LIKE needs a text common type; a number met by a text has one.
  EXPECT_EQ(KivNativeErrorOf([] { ParseCondition("5 like 6")->IsTrue(); }), 30120);
  EXPECT_TRUE(ParseCondition("15 like '1%'")->IsTrue());
  EXPECT_EQ(KivNativeErrorOf([] { ParseValue("~1.5")->EvaluateValue(true); }), 30124);
  // A field that was never bound reads nothing.
  EXPECT_EQ(KivNativeErrorOf([] { ParseCondition("kod = 1")->IsTrue(); }), 30196);
  EXPECT_EQ(KivNativeErrorOf([] { TKivExpression().BindToCursor(nullptr); }), 30202);
  // Nodes built with a code their class does not know (the parser never
  // builds one) say so, each class with its own number.
  struct TUnknown {
    std::unique_ptr<TKivExprNode> node;
    int32_t code;
  };
  // Each node is constructed directly with the code 99, which none of these classes handles; each
  // class answers with its own native code.
  TUnknown unknown[] = {{std::make_unique<TKivExprNodeBoolean>(99), 30116},
                        {std::make_unique<TKivExprNodeComparison>(99), 30117},
                        {std::make_unique<TKivExprNodeArithmetic>(99), 30121},
                        {std::make_unique<TKivExprNodeStringFunction>(99), 30131}};
  for (TUnknown& u : unknown) {
    // Each node is given two integer constants, so the failure comes from the operator code and
    // not from missing operands.
    for (int i = 0; i < 2; ++i) {
      auto one = std::make_unique<TKivExprNodeConst>();
      one->MutableValue().SetAsInteger(1);
      u.node->AddOperand(std::move(one));
    }
    std::string message;
    // Evaluate is called on the bare node, with no expression around it.
    EXPECT_EQ(KivNativeErrorOf([&] { u.node->Evaluate(); }, &message), u.code);
    EXPECT_NE(message.find("Unknown operator: 'unknown'"), std::string::npos) << message;
  }
  // A failing evaluation leaves the tree usable.
  auto e = ParseValue("1 / 0");
  EXPECT_NE(KivNativeErrorOf([&] { e->EvaluateValue(true); }), 0);
  // After the division error the tree dumps unchanged, so the same expression can be evaluated
  // again.
  EXPECT_EQ(Dump(*e), "/(1,0)");
}

// % matches any run, including an empty one; _ matches exactly one character. So 'a_' leaves the c
// of 'abc' unmatched, and '%X%X%' needs at least two X characters.
TEST(ExpressionValues, LikePatterns) {
  struct TCase {
    const char* text;
    bool result;
  } const kCases[] = {
      {"'abc' like 'a%'", true},      {"'abc' like '%c'", true},      {"'abc' like '%b%'", true},
      {"'abc' like 'a_c'", true},     {"'abc' like 'a_'", false},     {"'abc' like '%'", true},
      {"'abc' like 'A%'", false},     {"'aXbXc' like '%X%X%'", true}, {"'ab' like '%X%X%'", false},
      {"'abc' not like 'a%'", false}, {"'a%c' like 'a%%c'", true},    {"'abc' like 'abc%'", true},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.text);
    // ParseCondition's default is case-sensitive, which is why 'A%' fails against 'abc' here but
    // passes in the line below.
    EXPECT_EQ(ParseCondition(c.text)->IsTrue(), c.result);
  }
  // Case only where the expression says so.
  EXPECT_TRUE(ParseCondition("'abc' like 'A%'", true)->IsTrue());
}

}  // namespace

namespace {

// Parentheses nest as deep as a real statement needs; a hostile depth is
// refused with an engine error instead of exhausting the stack.
TEST(KivExpressionParser, NestingDepthIsBounded) {
  // The lambda wraps the text in depth pairs of parentheses: nested(2, "a") gives "((a))".
  auto nested = [](int depth, std::string_view inner) {
    return std::string(static_cast<size_t>(depth), '(') + std::string(inner) +
           std::string(static_cast<size_t>(depth), ')');
  };
  // A depth of 100 parses for both conditions and values. A depth of 5000 is refused with the
  // nesting code instead of recursing that deep.
  EXPECT_EQ(KivNativeErrorOf([&] { ParseCondition(nested(100, "a=1")); }), 0);
  EXPECT_EQ(KivNativeErrorOf([&] { ParseValue(nested(100, "a")); }), 0);
  std::string message;
  EXPECT_EQ(KivNativeErrorOf([&] { ParseCondition(nested(5000, "a=1")); }, &message), 30924);
  EXPECT_NE(message.find("nested too deeply"), std::string::npos) << message;
  EXPECT_EQ(KivNativeErrorOf([&] { ParseValue(nested(5000, "a")); }), 30924);
}

}  // namespace
