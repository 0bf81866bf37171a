// The standard SQL forms the expression grammar takes beyond its own: chains
// of signs, NULL as an operand, conditions as values, NOT NOT, IS NULL
// after a condition, CAST to every type name. Each form's tree, its value
// where it needs no row, and the forms that stay errors.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/eval/KivExpressionsTestSupport.h"
#include "sql/KivExpressionsParser.h"
#include "sql/KivLexer.h"
#include "support/KivTestSupport.h"

namespace {

using kivtest::Dump;
using kivtest::ParseCondition;
using kivtest::ParseValue;

TEST(StandardExpressionGrammar, ConditionTrees) {
  struct TCase {
    const char* text;
    const char* tree;
  } const kCases[] = {
      // signs: each "-" one unary minus, nearest the primary innermost; "+"
      // leaves the value alone
      {"- - 1 = x", "=(-(-(1)),x)"},
      {"+ + col = 1", "=(col,1)"},
      {"- + col2 = - - - 3", "=(-(col2),-(-(-(3))))"},
      {"99 * - + col2 = 1", "=(*(99,-(col2)),1)"},
      {"a + + - b = 1", "=(+(a,-(b)),1)"},
      {"a - - b = 1", "=(+(a,-(-(b))),1)"},
      {"col2 / - - col0 > 1", ">(/(col2,-(-(col0))),1)"},
      {"max(all - - col0) = - count(all + - 85)", "=(MAX(-(-(col0))),-(COUNT(-(85))))"},
      {"nullif(- - a, + - b) = 1", "=(#123(-(-(a)),-(b)),1)"},
      {"( - + col2 ) is not null", "IS NOT NULL(-(col2))"},
      {"( - - 14 ) * - 57 > + col2", ">(*(-(-(14)),-(57)),col2)"},
      // NULL as an operand of arithmetic, concatenation and comparison
      {"x = 1 + null", "=(x,+(1,NULL))"},
      {"null * 2 < x", "<(*(NULL,2),x)"},
      {"- null = x", "=(-(NULL),x)"},
      {"'a' || null = x", "=(||('a',NULL),x)"},
      {"null || 'a' = x", "=(||(NULL,'a'),x)"},
      {"s || -2 = x", "=(||(s,-(2)),x)"},
      {"not null >= + + col1", "NOT(>=(NULL,col1))"},
      {"null in (col2 * - + col0)", "IN(NULL,*(col2,-(col0)))"},
      {"not null not in (73, (72) / + col2)", "NOT(NOT IN(NULL,73,/(72,col2)))"},
      {"(null) not between a and null", "NOT BETWEEN(NULL,a,NULL)"},
      // NOT binds looser than the predicate it negates, and may repeat
      {"not col1 + + ( + + 5 ) is null", "NOT(IS NULL(+(col1,5)))"},
      {"not - - col1 is not null", "NOT(IS NOT NULL(-(-(col1))))"},
      {"not x not between a * - 1 and b", "NOT(NOT BETWEEN(x,*(a,-(1)),b))"},
      {"not not a = 1", "NOT(NOT(=(a,1)))"},
      {"not ! not a = 1 and b = 2", "AND(NOT(NOT(NOT(=(a,1)))),=(b,2))"},
      // IS [NOT] NULL after a condition is IS [NOT] UNKNOWN
      {"(a = 1) is null", "IS NULL(=(a,1))"},
      {"(a = 1) is not null", "IS NOT NULL(=(a,1))"},
      // a condition in parentheses is a value
      {"x = (a = 1)", "=(x,=(a,1))"},
      {"(not a = 1) = x", "=(NOT(=(a,1)),x)"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<TKivExpression> e;
    ASSERT_EQ(KivNativeErrorOf([&] { e = ParseCondition(c.text); }), 0);
    EXPECT_EQ(Dump(*e), c.tree);
  }
}

TEST(StandardExpressionGrammar, ValueTrees) {
  struct TCase {
    const char* text;
    const char* tree;
  } const kCases[] = {
      {"90 * + + ( - 6 ) + + - 27 * - - 43", "+(*(90,-(6)),*(-(27),-(-(43))))"},
      {"- ( - - 21 )", "-(-(-(21)))"},
      {"(a = 1)", "=(a,1)"},
      {"(a = 1 or b is null)", "OR(=(a,1),IS NULL(b))"},
      {"case - 88 when count(*) then 1 end", "#121(-(88),COUNT(*)(),1)"},
      {"- min(distinct 12) / - 27", "/(-(MIN(12)),-(27))"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<TKivExpression> e;
    ASSERT_EQ(KivNativeErrorOf([&] { e = ParseValue(c.text); }), 0);
    EXPECT_EQ(Dump(*e), c.tree);
  }
}

// The forms the described grammar takes keep their nodes: a lone NULL is
// the SIGNEDINT32 NULL constant wherever it stands, and a single sign
// builds what it always built.
TEST(StandardExpressionGrammar, DescribedFormsKeepTheirNodes) {
  for (const char* text : {"x = null", "null = x", "x in (null, 1)", "x between null and 2"}) {
    SCOPED_TRACE(text);
    auto e = ParseCondition(text);
    const TKivExprNode* root = e->Root();
    const TKivExprNode* constant =
        root->Operand(0)->Kind() == TKivExprNodeKind::Const ? root->Operand(0) : root->Operand(1);
    ASSERT_EQ(constant->Kind(), TKivExprNodeKind::Const);
    EXPECT_TRUE(constant->Value().IsNull());
    EXPECT_EQ(constant->Value().DataType(), bftSignedInt32);
  }
  auto minus = ParseCondition("ap = -1");
  const TKivExprNode* node = minus->Root()->Operand(1);
  EXPECT_EQ(node->Kind(), TKivExprNodeKind::Arithmetic);
  EXPECT_EQ(node->Operator, eocUnaryMinus);
  EXPECT_EQ(node->Operand(0)->Kind(), TKivExprNodeKind::Const);
  EXPECT_EQ(Dump(*ParseCondition("ap = +1")), "=(ap,1)");
}

TEST(StandardExpressionGrammar, CastTakesEveryTypeNameAndAlias) {
  struct TCase {
    const char* type;
    uint8_t advanced;
  } const kCases[] = {
      {"real", aftDouble},
      {"double precision", aftDouble},
      {"numeric(10, 2)", aftDouble},
      {"decimal", aftDouble},
      {"int", aftInteger},
      {"integer", aftInteger},
      {"bigint", aftLargeInt},
      {"tinyint", aftShortInt},
      {"smallint", aftSmallInt},
      {"text", aftVarchar},
      {"character varying(5)", aftVarchar},
      {"character(3)", aftChar},
      {"nvarchar(4)", aftVarchar},
      {"boolean", aftBoolean},
      {"date", aftDate},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.type);
    auto e = ParseValue(std::string("cast(col0 as ") + c.type + ")");
    ASSERT_EQ(e->Root()->Kind(), TKivExprNodeKind::Cast);
    EXPECT_EQ(static_cast<const TKivExprNodeCast*>(e->Root())->TargetType(), c.advanced);
  }
  std::string message;
  EXPECT_EQ(KivNativeErrorOf([&] { ParseValue("cast(col0 as float8)"); }, &message), 30077);
  EXPECT_NE(message.find("'float8'"), std::string::npos) << message;
}

// NULL arithmetic gives NULL; sign chains compute. (The untyped NULL of an
// aggregate over no rows is the script standard_expressions.sql's.)
TEST(StandardExpressionGrammar, Values) {
  struct TCase {
    const char* text;
    const char* result;  // AsString of the value, "NULL" for NULL
  } const kCases[] = {
      {"- - 5", "5"},
      {"2 * - - 3", "6"},
      {"90 * + + ( - 6 ) + + - 27 * - - 43", "-1701"},
      {"1 + null", "NULL"},
      {"null * 2", "NULL"},
      {"- null", "NULL"},
      {"cast(null as integer) + 1", "NULL"},
      {"cast(7 as real) / 2", "3.5"},
      {"'a' || -2", "a-2"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<TKivExpression> e;
    ASSERT_EQ(KivNativeErrorOf([&] { e = ParseValue(c.text); }), 0);
    const TKivVariant* v = nullptr;
    ASSERT_EQ(KivNativeErrorOf([&] { v = &e->EvaluateValue(true); }), 0);
    EXPECT_EQ(v->IsNull() ? std::string("NULL") : v->AsString(), c.result);
  }
  // A typed text NULL is still no number.
  auto text = ParseValue("cast(null as varchar(3)) * 2");
  EXPECT_EQ(KivNativeErrorOf([&] { text->EvaluateValue(true); }), 30124);
}

// What is no value or no condition in standard SQL either stays an error,
// with the message it had.
TEST(StandardExpressionGrammar, ErrorsThatStay) {
  struct TCase {
    const char* text;
    int32_t code;
  } const kCases[] = {
      {"not 5", 30068},   {"kod", 30066},     {"kod = (1 2)", 30071},      {"x = - - 'a'", 30921},
      {"x = - -", 30921}, {"not not", 30063}, {"(a = 1) is maybe", 30067},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.text);
    TKivLexer lexer(c.text, nullptr);
    ASSERT_TRUE(lexer.NextStatement());
    TKivExpression e;
    EXPECT_EQ(KivNativeErrorOf([&] { KivParseCondition(e, lexer); }), c.code);
  }
}

// Chains of signs and of NOTs are chains of tree levels: bounded like
// parentheses.
TEST(StandardExpressionGrammar, SignChainsAreBounded) {
  auto chain = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "- ";
    return text + "1";
  };
  EXPECT_EQ(KivNativeErrorOf([&] { ParseValue(chain(150)); }), 0);
  EXPECT_EQ(KivNativeErrorOf([&] { ParseValue(chain(5000)); }), 30924);
  // Plus signs build nothing and cost nothing.
  EXPECT_EQ(KivNativeErrorOf([&] { ParseValue(std::string(5000, '+') + "1"); }), 0);
  std::string nots;
  for (int i = 0; i < 5000; ++i) nots += "not ";
  EXPECT_EQ(KivNativeErrorOf([&] { ParseCondition(nots + "a = 1"); }), 30924);
}

}  // namespace
