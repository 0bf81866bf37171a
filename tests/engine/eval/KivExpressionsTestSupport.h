// Helpers shared by the expression tests: parsing a text the way the
// statements do, and a compact prefix form of a tree to compare against.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "eval/KivExpressions.h"
#include "sql/KivExpressionsParser.h"
#include "sql/KivLexer.h"

namespace kivtest {

// A search condition parsed from the first statement of `text`, with the
// given settings; the lexer must be used up afterwards.
inline std::unique_ptr<TKivExpression> ParseCondition(std::string_view text,
                                                      bool caseInsensitive = false,
                                                      bool partial = false,
                                                      const TKivSQLParams* params = nullptr) {
  TKivLexer lexer(text, params);
  // EXPECT is used because a gtest ASSERT cannot appear in a function that returns a value.
  EXPECT_TRUE(lexer.NextStatement()) << text;
  auto expression = std::make_unique<TKivExpression>();
  // The flags are set on the expression before it is parsed.
  expression->CaseInsensitive = caseInsensitive;
  expression->PartialCompare = partial;
  KivParseCondition(*expression, lexer);
  // This check reports leftover tokens such as "order by" as a test failure; the parser itself
  // stops at them without throwing.
  EXPECT_TRUE(lexer.EndOfStatement()) << text;
  return expression;
}

// A value is parsed with no parameters and with the expression's default flags.
inline std::unique_ptr<TKivExpression> ParseValue(std::string_view text) {
  TKivLexer lexer(text, nullptr);
  EXPECT_TRUE(lexer.NextStatement()) << text;
  auto expression = std::make_unique<TKivExpression>();
  KivParseValue(*expression, lexer);
  EXPECT_TRUE(lexer.EndOfStatement()) << text;
  return expression;
}

// Prefix form: AND(=(KOD,3),=(AP,-(1))); texts in quotes, NULL as NULL.
inline std::string Dump(const TKivExprNode* node) {
  if (node == nullptr) return "<none>";
  if (node->Kind() == TKivExprNodeKind::Const) {
    const TKivVariant& v = node->Value();
    if (v.IsNull()) return "NULL";
    // String constants are quoted, so psz="X" dumps as 'X', while numbers print bare.
    if (IsStringType(v.DataType())) return "'" + v.AsString() + "'";
    if (v.DataType() == bftLogical) return v.AsLogical() ? "TRUE" : "FALSE";
    return v.AsString();
  }
  // Fields print their qualified name, so t.kod keeps its table, and [my field] prints without its
  // brackets.
  if (node->Kind() == TKivExprNodeKind::Field)
    return static_cast<const TKivExprNodeField*>(node)->QualifiedName();
  std::string name;
  // The listed operators get fixed names here; every other operator takes its text from
  // ExprOperatorText.
  switch (node->Operator) {
    case eocIn:
      name = "IN";
      break;
    case eocNotIn:
      name = "NOT IN";
      break;
    case eocBetween:
      name = "BETWEEN";
      break;
    case eocNotBetween:
      name = "NOT BETWEEN";
      break;
    case eocLength:
      name = "LENGTH";
      break;
    case eocPosition:
      name = "POS";
      break;
    case eocSubstring:
      name = "SUBSTRING";
      break;
    case eocCast:
      name = "CAST";
      break;
    case eocRemainder:
      name = "%";
      break;
    case eocBitNot:
      name = "~";
      break;
    case eocBitAnd:
      name = "&";
      break;
    case eocBitOr:
      name = "|";
      break;
    case eocShiftLeft:
      name = "<<";
      break;
    case eocShiftRight:
      name = ">>";
      break;
    case eocBitXor:
      name = "^";
      break;
    case eocSubQuery:
      name = "SELECT";
      break;
    case eocSubQueryIn:
      name = "IN SELECT";
      break;
    case eocSubQueryNotIn:
      name = "NOT IN SELECT";
      break;
    case eocExists:
      name = "EXISTS";
      break;
    default:
      name = std::string(ExprOperatorText(node->Operator));
      // An operator whose text is "unknown" prints as # followed by its numeric code, which is how
      // abs appears as #57 in the tree tests.
      if (name == "unknown") name = "#" + std::to_string(node->Operator);
  }
  // Operands are dumped recursively and separated by commas; a node without operands prints as
  // name(), for example EXISTS().
  std::string out = name + "(";
  for (size_t i = 0; i < node->OperandCount(); ++i) {
    if (i > 0) out += ",";
    out += Dump(node->Operand(i));
  }
  return out + ")";
}

inline std::string Dump(const TKivExpression& expression) {
  return Dump(expression.Root());
}

}  // namespace kivtest
