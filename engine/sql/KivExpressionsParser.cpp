// The expression grammar, conditions and values: search conditions (OR of
// ANDs of possibly negated tests) over predicates, and value expressions
// (sums of products of signed primaries, concatenations, constants, field
// references). Functions, aggregates, CAST and sub-queries are in
// KivExpressionsParserFunctions.cpp.
#include <exception>

#include "platform/KivLocale.h"
#include "platform/KivText.h"
#include "sql/KivExpressionsParser.h"
#include "sql/KivExpressionsParserImpl.h"
#include "storage/KivStorageHooks.h"

namespace kivexpr {

// --- conditions ----------------------------------------------------------------------------

std::unique_ptr<TKivExprNode> TParser::SearchCondition(int32_t context) {
  TDepthGuard depth(*this);
  std::unique_ptr<TKivExprNode> first = AndTerm(context);
  if (!IsWord(rwOr)) return first;
  // One OR node over all the terms, in written order: evaluated from the
  // left with the same result as ORs grouped from the left, and however
  // long the chain, the tree stays one level deep.
  auto node = std::make_unique<TKivExprNodeBoolean>(eocOr);
  node->AddOperand(std::move(first));
  while (IsWord(rwOr)) {
    Advance();
    node->AddOperand(AndTerm(30070));
  }
  return node;
}

std::unique_ptr<TKivExprNode> TParser::AndTerm(int32_t context) {
  std::unique_ptr<TKivExprNode> first = NotTerm(context);
  if (!IsWord(rwAnd)) return first;
  auto node = std::make_unique<TKivExprNodeBoolean>(eocAnd);
  node->AddOperand(std::move(first));
  while (IsWord(rwAnd)) {
    Advance();
    node->AddOperand(NotTerm(30069));
  }
  return node;
}

std::unique_ptr<TKivExprNode> TParser::NotTerm(int32_t context) {
  bool negate = false;
  if (IsWord(rwNot) || IsSymbol("!")) {
    negate = true;
    Advance();
  }
  std::unique_ptr<TKivExprNode> inner;
  if (negate && (IsWord(rwNot) || IsSymbol("!"))) {
    // NOT NOT a = 1: each NOT one level, as a parenthesis would be.
    TDepthGuard depth(*this);
    inner = NotTerm(30068);
  } else if (IsWord(rwExists)) {
    Advance();
    if (!Is(tktLeftParenthesis)) FailExpected(kErrOpenParenAfterFunction, "(");
    inner = SubQuery(TKivExprNodeKind::SubQueryExists, eocExists);
  } else {
    inner = TestTerm(negate ? 30068 : context);
  }
  return negate ? Wrap(std::move(inner), eocNot) : std::move(inner);
}

std::unique_ptr<TKivExprNode> TParser::TestTerm(int32_t context) {
  if (IsWord(rwIsnull)) {
    // ISNULL(...) is a condition of its own unless it opens a predicate
    // (ISNULL(a, b) = c).
    const int saved = Save();
    if (std::unique_ptr<TKivExprNode> predicate = TryPredicate()) return predicate;
    Restore(saved);
    std::unique_ptr<TKivExprNode> function = Function();
    if (function == nullptr) Fail(context, KivMsg::kBooleanExpressionExpected);
    return function;
  }
  std::unique_ptr<TKivExprNode> condition = PrimaryCondition(context);
  if (!IsWord(rwIs)) return condition;
  Advance();
  bool negate = false;
  if (IsWord(rwNot) || IsSymbol("!")) {
    negate = true;
    Advance();
  }
  if (IsWord(rwTrue)) {
    Advance();
    return negate ? Wrap(std::move(condition), eocNot) : std::move(condition);
  }
  if (IsWord(rwFalse)) {
    Advance();
    return negate ? std::move(condition) : Wrap(std::move(condition), eocNot);
  }
  // IS NULL means IS UNKNOWN after a condition, as IS NULL after a value.
  if (IsWord(rwUnknown) || IsWord(rwNull)) {
    Advance();
    auto node = std::make_unique<TKivExprNodeBoolean>(negate ? eocIsNotNull : eocIsNull);
    node->AddOperand(std::move(condition));
    return node;
  }
  FailExpected(30067, "TRUE, FALSE or UNKNOWN");
}

std::unique_ptr<TKivExprNode> TParser::PrimaryCondition(int32_t context) {
  if (Is(tktLeftParenthesis)) {
    const int saved = Save();
    std::exception_ptr firstFailure;
    try {
      Advance();
      std::unique_ptr<TKivExprNode> condition = SearchCondition(30066);
      Expect(tktRightParenthesis, ")", kErrCloseParenAfterCondition);
      // No condition goes on with a comparison: "(a = 1) = x" compares the
      // truth value as the first operand of a predicate. The condition just
      // parsed is that operand (what the predicate grammar would build from
      // the same tokens, without parsing them once more at every level).
      const uint8_t op = ComparisonOperator(token_);
      if (op == eocNone) return condition;
      Advance();
      std::unique_ptr<TKivExprNode> right = ComparisonOperand();
      if (right == nullptr) Fail(kErrOperandExpected, KivMsg::kExpressionExpected);
      return MakeComparison(op, std::move(condition), std::move(right));
    } catch (const EKivException&) {
      firstFailure = std::current_exception();
    }
    // Not a parenthesised condition: perhaps a predicate whose first operand
    // is parenthesised, "(a + b) * 2 = c". If not that either, the first
    // failure is the one that explains the text.
    Restore(saved);
    try {
      if (std::unique_ptr<TKivExprNode> predicate = TryPredicate()) return predicate;
    } catch (const EKivException&) {
    }
    std::rethrow_exception(firstFailure);
  }
  if (std::unique_ptr<TKivExprNode> predicate = TryPredicate()) return predicate;
  Fail(context, KivMsg::kBooleanExpressionExpected);
}

std::unique_ptr<TKivExprNode> TParser::ComparisonOperand() {
  // NULL alone is the NULL constant the value grammar gives it too; the
  // value grammar also takes it as an operand (NULL + 1 < x).
  return ValueExpression();
}

std::unique_ptr<TKivExprNode> TParser::TryPredicate() {
  const int saved = Save();
  // A truth constant that is not the first operand of something longer.
  if (IsWord(rwTrue) || IsWord(rwFalse) ||
      (Is(tktParameter) && token_.ParamValue != nullptr &&
       token_.ParamValue->DataType() == bftLogical)) {
    TToken next;
    const bool hasNext = lexer_.PeekNextToken(next);
    if (!hasNext || ComparisonOperator(next) == eocNone) {
      if (auto truth = TruthConstant()) {
        if (!IsWord(rwLike) && !IsWord(rwIs) && !IsWord(rwBetween) && !IsWord(rwIn) &&
            !IsWord(rwNot))
          return truth;
      }
      Restore(saved);
    }
  }

  std::unique_ptr<TKivExprNode> left = ComparisonOperand();
  if (left == nullptr) {
    Restore(saved);
    return nullptr;
  }

  if (const uint8_t op = ComparisonOperator(token_); op != eocNone) {
    Advance();
    std::unique_ptr<TKivExprNode> right = ComparisonOperand();
    if (right == nullptr) Fail(kErrOperandExpected, KivMsg::kExpressionExpected);
    return MakeComparison(op, std::move(left), std::move(right));
  }

  bool negate = false;
  if (IsWord(rwNot) || IsSymbol("!")) {
    negate = true;
    Advance();
  }
  if (IsWord(rwLike)) {
    Advance();
    auto node = std::make_unique<TKivExprNodeBoolean>(negate ? eocNotLike : eocLike);
    node->CaseInsensitive = caseInsensitive_ ? 1 : 0;
    node->AddOperand(std::move(left));
    node->AddOperand(RequiredValue("LIKE"));
    return node;
  }
  if (IsWord(rwBetween)) {
    Advance();
    auto node = std::make_unique<TKivExprNodeBoolean>(negate ? eocNotBetween : eocBetween);
    node->AddOperand(std::move(left));
    node->AddOperand(RequiredValue("BETWEEN"));
    if (!IsWord(rwAnd)) FailExpected(kErrAndInBetween, "AND");
    Advance();
    node->AddOperand(RequiredValue("BETWEEN"));
    return node;
  }
  if (IsWord(rwIn)) {
    Advance();
    if (!Is(tktLeftParenthesis)) FailExpected(kErrOpenParenAfterIn, "(");
    TToken next;
    if (lexer_.PeekNextToken(next) && IsReservedWord(next, rwSelect)) {
      std::unique_ptr<TKivExprNode> sub =
          SubQuery(TKivExprNodeKind::SubQueryIn, negate ? eocSubQueryNotIn : eocSubQueryIn);
      sub->AddOperand(std::move(left));
      return sub;
    }
    Advance();
    auto node = std::make_unique<TKivExprNodeBoolean>(negate ? eocNotIn : eocIn);
    node->AddOperand(std::move(left));
    for (;;) {
      node->AddOperand(RequiredValue("IN"));
      if (Is(tktComma)) {
        Advance();
        continue;
      }
      if (!Is(tktRightParenthesis)) Fail(kErrInListSeparator, KivMsg::kCloseParenOrCommaExpected);
      Advance();
      return node;
    }
  }
  if (!negate && IsWord(rwIs)) {
    Advance();
    bool isNot = false;
    if (IsWord(rwNot) || IsSymbol("!")) {
      isNot = true;
      Advance();
    }
    if (IsWord(rwNull)) {
      Advance();
      auto node = std::make_unique<TKivExprNodeBoolean>(isNot ? eocIsNotNull : eocIsNull);
      node->AddOperand(std::move(left));
      return node;
    }
  }
  Restore(saved);
  return nullptr;
}

// --- values --------------------------------------------------------------------------------

std::unique_ptr<TKivExprNode> TParser::ValueOrCondition() {
  const int start = Save();
  if (!IsWord(rwNot) && !IsWord(rwExists)) {
    std::unique_ptr<TKivExprNode> value = ValueExpression();
    const bool predicateFollows = ComparisonOperator(token_) != eocNone || IsWord(rwIs) ||
                                  IsWord(rwIn) || IsWord(rwNot) || IsWord(rwBetween) ||
                                  IsWord(rwLike) || IsWord(rwAnd) || IsWord(rwOr);
    if (value == nullptr || !predicateFollows) return value;
  }
  Restore(start);
  return SearchCondition(30066);
}

std::unique_ptr<TKivExprNode> TParser::ValueExpression() {
  TDepthGuard depth(*this);
  if (auto sum = Additive()) return sum;
  if (auto concat = Concatenation()) return concat;
  if (auto truth = TruthConstant()) return truth;
  if (IsWord(rwNull)) return NullConstant();
  return nullptr;
}

std::unique_ptr<TKivExprNode> TParser::Additive() {
  const int saved = Save();
  std::unique_ptr<TKivExprNode> first = Term();
  if (first == nullptr) {
    Restore(saved);
    return nullptr;
  }
  if (!IsSymbol("+") && !IsSymbol("-")) {
    if (IsSymbol("||")) {
      Restore(saved);
      return nullptr;
    }
    return first;
  }
  auto sum = std::make_unique<TKivExprNodeArithmetic>(eocSum);
  sum->AddOperand(std::move(first));
  while (IsSymbol("+") || IsSymbol("-")) {
    const bool minus = IsSymbol("-");
    Advance();
    std::unique_ptr<TKivExprNode> term = Term();
    if (term == nullptr) {
      Restore(saved);
      return nullptr;
    }
    sum->AddOperand(minus ? Wrap(std::move(term), eocUnaryMinus) : std::move(term));
  }
  if (IsSymbol("||")) {
    Restore(saved);
    return nullptr;
  }
  return sum;
}

std::unique_ptr<TKivExprNode> TParser::Term() {
  const int saved = Save();
  if (IsSymbol("!") || IsSymbol("~")) {
    const uint8_t op = IsSymbol("!") ? eocNot : eocBitNot;
    Advance();
    std::unique_ptr<TKivExprNode> factor = Factor();
    if (factor == nullptr) {
      Restore(saved);
      return nullptr;
    }
    return Wrap(std::move(factor), op);
  }
  std::unique_ptr<TKivExprNode> left = Factor();
  if (left == nullptr) {
    Restore(saved);
    return nullptr;
  }
  // Factors joined by one operator form one node over all of them, which
  // evaluates from the left as binary nodes grouped from the left would. A
  // change of operator puts the node built so far under a new one, one
  // level deeper; those levels count against the nesting limit like
  // parentheses, since every walk over the tree recurses through them.
  uint8_t runOperator = eocNone;  // operator of `left` when this loop built it
  TExtraLevels levels(*this);
  for (;;) {
    uint8_t op = eocNone;
    if (IsSymbol("*")) {
      op = eocProduct;
    } else if (IsSymbol("/")) {
      op = eocQuotient;
    } else if (IsSymbol("%") || IsWord(rwMod)) {
      op = eocRemainder;
    } else if (IsSymbol("&")) {
      op = eocBitAnd;
    } else if (IsSymbol("|")) {
      op = eocBitOr;
    } else if (IsSymbol("<<") || IsWord(rwShl)) {
      op = eocShiftLeft;
    } else if (IsSymbol(">>") || IsWord(rwShr)) {
      op = eocShiftRight;
    } else if (IsSymbol("^") || IsWord(rwXor)) {
      op = eocBitXor;
    }
    if (op == eocNone) return left;
    if (runOperator != eocNone && op != runOperator) levels.Add();
    Advance();
    std::unique_ptr<TKivExprNode> right = Factor();
    if (right == nullptr) {
      Restore(saved);
      return nullptr;
    }
    if (op == runOperator) {
      left->AddOperand(std::move(right));
      continue;
    }
    auto node = std::make_unique<TKivExprNodeArithmetic>(op);
    node->AddOperand(std::move(left));
    node->AddOperand(std::move(right));
    left = std::move(node);
    runOperator = op;
  }
}

std::unique_ptr<TKivExprNode> TParser::Factor() {
  const int saved = Save();
  // Any number of signs, as standard SQL allows ("- - 1", "+ - col"): each
  // "-" is one unary minus, nearest the primary innermost, and "+" leaves
  // the value as it is, so a single sign builds the tree it always did.
  // Every minus beyond the first is a tree level that the nesting limit
  // counts like a parenthesis, held while the primary below it is parsed.
  TExtraLevels levels(*this);
  int minuses = 0;
  while (IsSymbol("+") || IsSymbol("-")) {
    if (IsSymbol("-") && ++minuses > 1) levels.Add();
    Advance();
  }
  std::unique_ptr<TKivExprNode> primary = Primary();
  // Texts (and other non-numeric constants) are not factors: the
  // concatenation alternative takes them.
  if (primary == nullptr ||
      (primary->Kind() == TKivExprNodeKind::Const && !IsNumericType(primary->Value().DataType()))) {
    Restore(saved);
    return nullptr;
  }
  // No folding: -1 stays a unary minus over the constant 1.
  for (int i = 0; i < minuses; ++i) primary = Wrap(std::move(primary), eocUnaryMinus);
  return primary;
}

std::unique_ptr<TKivExprNode> TParser::ConcatenationOperand() {
  // A signed operand ("s || -2") is a factor; without a sign a primary, so
  // a text constant stays an operand.
  if (IsSymbol("+") || IsSymbol("-")) return Factor();
  return Primary();
}

std::unique_ptr<TKivExprNode> TParser::Concatenation() {
  const int saved = Save();
  std::unique_ptr<TKivExprNode> first = ConcatenationOperand();
  if (first == nullptr) {
    Restore(saved);
    return nullptr;
  }
  if (!IsSymbol("||") && !IsSymbol("+")) return first;
  auto node = std::make_unique<TKivExprNodeStringFunction>(eocConcat);
  node->AddOperand(std::move(first));
  while (IsSymbol("||") || IsSymbol("+")) {
    Advance();
    std::unique_ptr<TKivExprNode> next = ConcatenationOperand();
    if (next == nullptr) {
      Restore(saved);
      return nullptr;
    }
    node->AddOperand(std::move(next));
  }
  return node;
}

std::unique_ptr<TKivExprNode> TParser::Primary() {
  // Constants, parameters and names cost one token to parse again; a
  // parenthesised expression or a function call may hold any amount of
  // text, and backtracking asks for it again from every alternative above
  // it (a factor that turns out to be text is parsed again as the start of
  // a concatenation, at every level of parentheses). The first parse at a
  // token is kept and every request gets a copy of it.
  if (!Is(tktLeftParenthesis) && !Is(tktReservedWord)) return ParsePrimary();
  const int start = Save();
  if (auto it = primaries_.find(start); it != primaries_.end()) {
    Restore(it->second.End);
    return it->second.Tree != nullptr ? it->second.Tree->Clone() : nullptr;
  }
  std::unique_ptr<TKivExprNode> tree = ParsePrimary();
  TParsedPrimary& parsed = primaries_[start];
  parsed.End = tree != nullptr ? Save() : start;
  if (tree == nullptr) return nullptr;
  parsed.Tree = std::move(tree);
  return parsed.Tree->Clone();
}

std::unique_ptr<TKivExprNode> TParser::ParsePrimary() {
  switch (token_.TokenType) {
    case tktInt:
    case tktFloat: {
      auto node = std::make_unique<TKivExprNodeConst>();
      KivLiteralValue(token_, node->MutableValue());
      Advance();
      return node;
    }
    case tktParameter:
      // LOGICAL parameters are truth constants, taken where those stand.
      if (token_.ParamValue != nullptr && token_.ParamValue->DataType() == bftLogical)
        return nullptr;
      return ParameterConstant();
    case tktQuotedString: {
      auto node = std::make_unique<TKivExprNodeConst>();
      KivLiteralValue(token_, node->MutableValue());
      Advance();
      return node;
    }
    case tktBinaryString: {
      // The lexer let through only pairs of hexadecimal digits.
      std::string bytes(token_.Text.size() / 2, '\0');
      for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(std::stoi(token_.Text.substr(2 * i, 2), nullptr, 16));
      auto node = std::make_unique<TKivExprNodeConst>();
      node->MutableValue().Clear(bftBlob);
      // No bytes make a NULL, as the empty text does.
      if (!bytes.empty())
        node->MutableValue().SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob,
                                     true);
      Advance();
      return node;
    }
    case tktLeftParenthesis: {
      TToken next;
      if (lexer_.PeekNextToken(next) && IsReservedWord(next, rwSelect))
        return SubQuery(TKivExprNodeKind::SubQuery, eocSubQuery);
      const int saved = Save();
      Advance();
      std::unique_ptr<TKivExprNode> inner = ValueExpression();
      if (inner != nullptr && Is(tktRightParenthesis)) {
        Advance();
        return inner;
      }
      // A condition in parentheses is a value too, its truth ("(a = 1)",
      // "(NOT b)"); tried only where no value expression fits, so every
      // parenthesised value keeps its tree.
      if (std::unique_ptr<TKivExprNode> condition = ParenthesisedCondition(saved)) return condition;
      if (inner == nullptr) {
        Restore(saved);
        return nullptr;
      }
      Expect(tktRightParenthesis, ")", 30071);
      return inner;
    }
    default:
      break;
  }
  if (IsNameToken(token_)) return FieldReference();
  // NULL is an operand like any constant (1 + NULL, 'a' || NULL); where it
  // stands alone it is the same NULL constant as before.
  if (IsWord(rwNull)) return NullConstant();
  if (Is(tktReservedWord)) {
    if (auto aggregate = Aggregate()) return aggregate;
    if (IsWord(rwCast)) return Cast();
    return Function();
  }
  return nullptr;
}

std::unique_ptr<TKivExprNode> TParser::ParenthesisedCondition(int open) {
  const int resume = Save();
  Restore(open);
  Advance();
  try {
    std::unique_ptr<TKivExprNode> condition = SearchCondition(30066);
    if (Is(tktRightParenthesis)) {
      Advance();
      return condition;
    }
  } catch (const EKivException&) {
  }
  Restore(resume);
  return nullptr;
}

std::unique_ptr<TKivExprNode> TParser::FieldReference() {
  // A name followed by "(" is a function call, which is not ours to parse.
  if (NextIs(tktLeftParenthesis)) return nullptr;
  std::string first = token_.Text;
  Advance();
  if (!Is(tktDot)) return std::make_unique<TKivExprNodeField>("", std::move(first));
  Advance();
  if (!IsNameToken(token_)) FailExpected(kErrFieldAfterDot, "field name");
  std::string second = token_.Text;
  Advance();
  return std::make_unique<TKivExprNodeField>(std::move(first), std::move(second));
}

// --- constants -----------------------------------------------------------------------------

std::unique_ptr<TKivExprNode> TParser::TruthConstant() {
  bool value = false;
  if (IsWord(rwTrue) || IsWord(rwFalse)) {
    value = IsWord(rwTrue);
  } else if (Is(tktParameter) && token_.ParamValue != nullptr &&
             token_.ParamValue->DataType() == bftLogical) {
    return ParameterConstant();
  } else {
    return nullptr;
  }
  auto node = std::make_unique<TKivExprNodeConst>();
  node->MutableValue().Clear(bftLogical);
  node->MutableValue().SetAsLogical(value);
  Advance();
  return node;
}

std::unique_ptr<TKivExprNode> TParser::NullConstant() {
  auto node = std::make_unique<TKivExprNodeConst>();
  node->MutableValue().Clear(bftSignedInt32);
  Advance();
  return node;
}

std::unique_ptr<TKivExprNode> TParser::ParameterConstant() {
  auto node = std::make_unique<TKivExprNodeConst>();
  if (token_.ParamValue != nullptr) node->MutableValue().Assign(*token_.ParamValue, true);
  node->IsParameter = true;
  node->ParamNameHash = KivParamNameHash(token_.Text);
  Advance();
  return node;
}

std::unique_ptr<TKivExprNode> TParser::TextConstant(std::string_view text) {
  auto node = std::make_unique<TKivExprNodeConst>();
  node->MutableValue().Clear(bftString);
  node->MutableValue().SetAsString(text);  // the empty text is NULL
  return node;
}

std::unique_ptr<TKivExprNode> TParser::Wrap(std::unique_ptr<TKivExprNode> inner, uint8_t op) {
  std::unique_ptr<TKivExprNode> node;
  if (op == eocNot) {
    node = std::make_unique<TKivExprNodeBoolean>(op);
  } else {
    node = std::make_unique<TKivExprNodeArithmetic>(op);
  }
  node->AddOperand(std::move(inner));
  return node;
}

std::unique_ptr<TKivExprNode> TParser::MakeComparison(uint8_t op,
                                                      std::unique_ptr<TKivExprNode> left,
                                                      std::unique_ptr<TKivExprNode> right) {
  auto node = std::make_unique<TKivExprNodeComparison>(op);
  node->SqlNulls = sqlNulls_ ? 1 : 0;
  node->CaseInsensitive = caseInsensitive_ ? 1 : 0;
  if (partialCompare_) {
    // Filters: a text constant ending in "*" asks for a prefix match.
    for (TKivExprNode* side : {left.get(), right.get()}) {
      if (side->Kind() != TKivExprNodeKind::Const) continue;
      TKivVariant& v = static_cast<TKivExprNodeConst*>(side)->MutableValue();
      if (!IsStringType(v.DataType()) || IsWideStringType(v.DataType()) || v.IsNull()) continue;
      std::string text = v.AsString();
      if (text.empty() || text.back() != '*') continue;
      text.pop_back();
      v.Clear(bftString);
      v.SetAsString(text);
      node->PartialCompare = 1;
    }
  }
  node->AddOperand(std::move(left));
  node->AddOperand(std::move(right));
  return node;
}

}  // namespace kivexpr

std::unique_ptr<TKivExprNode> KivParseSearchCondition(TKivLexer& lexer,
                                                      const TKivExpression& settings) {
  kivexpr::TParser parser(lexer, settings);
  return parser.SearchCondition(30066);
}

std::unique_ptr<TKivExprNode> KivParseValueExpression(TKivLexer& lexer,
                                                      const TKivExpression& settings) {
  kivexpr::TParser parser(lexer, settings);
  std::unique_ptr<TKivExprNode> value = parser.ValueExpression();
  if (value == nullptr) parser.FailExpressionExpected();
  return value;
}

namespace {

void RaiseEndOfCommand(TKivLexer& lexer, int32_t code) {
  TToken last;
  lexer.GetLastToken(last);
  KivRaiseFmt(code, KivMsg::kUnexpectedEndOfCommand, {last.Line, last.Column});
}

std::unique_ptr<TKivRecordCondition> ParseCursorFilter(TKivCursor& cursor, std::string_view text,
                                                       bool partialCompare, bool caseInsensitive) {
  return KivParseFilter(cursor, text, partialCompare, caseInsensitive);
}

// Programs that parse without the dataset layer get the storage layer's
// filter parser registered before main; storage's slots are
// constant-initialised, so the order of static initialisation between
// libraries does not matter.
[[maybe_unused]] const bool kSqlServicesRegistered = (KivRegisterSqlServices(), true);

}  // namespace

void KivRegisterSqlServices() {
  static const bool registered = [] {
    KivRegisterFilterParser(&ParseCursorFilter);
    return true;
  }();
  (void)registered;
}

void KivParseCondition(TKivExpression& expression, TKivLexer& lexer) {
  TToken token;
  if (!lexer.GetCurrentToken(token)) RaiseEndOfCommand(lexer, 30118);
  expression.SetRoot(nullptr);
  expression.SetRoot(KivParseSearchCondition(lexer, expression));
  expression.FlattenRootAnd();
  if (expression.Cursor() != nullptr) expression.BindToCursor(expression.Cursor());
}

void KivParseValue(TKivExpression& expression, TKivLexer& lexer) {
  TToken token;
  if (!lexer.GetCurrentToken(token)) RaiseEndOfCommand(lexer, 30136);
  expression.SetRoot(nullptr);
  kivexpr::TParser parser(lexer, expression);
  std::unique_ptr<TKivExprNode> value = parser.ValueOrCondition();
  if (value == nullptr) parser.FailExpressionExpected();
  expression.SetRoot(std::move(value));
  if (expression.Cursor() != nullptr) expression.BindToCursor(expression.Cursor());
}

std::unique_ptr<TKivExpression> KivParseFilter(TKivCursor& cursor, std::string_view text,
                                               bool partialCompare, bool caseInsensitive) {
  TKivLexer lexer(text, nullptr);
  if (!lexer.NextStatement()) KivRaise(30119, KivMsg::kBlankSqlCommand);
  auto expression = std::make_unique<TKivExpression>();
  expression->PartialCompare = partialCompare;
  expression->CaseInsensitive = caseInsensitive;
  KivParseCondition(*expression, lexer);
  // A filter is one condition: anything after it, in this statement or in a
  // further one, is an error rather than silently ignored.
  TToken rest;
  if (lexer.GetCurrentToken(rest) || (lexer.NextStatement() && lexer.GetCurrentToken(rest)))
    KivRaiseFmt(30064, KivMsg::kUnexpectedToken, {rest.Text, rest.Line, rest.Column});
  expression->BindToCursor(&cursor);
  return expression;
}

TKivAdvancedFieldType KivSqlTypeByName(std::string_view upperName) {
  // Names the type table does not hold, mapped onto one that it does.
  struct TTypeAlias {
    std::string_view Name;
    std::string_view Table;
  };
  static constexpr TTypeAlias kTypeAliases[] = {
      {"INT", "INTEGER"},    {"BIGINT", "LARGEINT"},  {"TINYINT", "SHORTINT"}, {"TEXT", "VARCHAR"},
      {"REAL", "DOUBLE"},    {"NUMERIC", "DOUBLE"},   {"DECIMAL", "DOUBLE"},   {"DEC", "DOUBLE"},
      {"CHARACTER", "CHAR"}, {"NVARCHAR", "VARCHAR"}, {"NCHAR", "CHAR"},
  };
  for (const TTypeAlias& alias : kTypeAliases)
    if (upperName == alias.Name) return SqlTypeNameToAdvanced(alias.Table);
  return SqlTypeNameToAdvanced(upperName);
}

bool KivIsLiteralToken(const TToken& token) {
  return token.TokenType == tktInt || token.TokenType == tktFloat ||
         token.TokenType == tktQuotedString;
}

void KivLiteralValue(const TToken& token, TKivVariant& value) {
  switch (token.TokenType) {
    case tktInt: {
      // Hexadecimal numbers reach us as the decimal text of their signed
      // 64-bit value, so a text beyond that range was written in decimal:
      // keeping its low bits would make 18446744073709551615 mean -1.
      int64_t v = 0;
      if (!KivPlatform::ParseInt64(token.Text, v)) {
        const bool digits = !token.Text.empty() &&
                            token.Text.find_first_not_of("0123456789") == std::string::npos;
        if (digits)
          KivRaiseFmt(kivexpr::kErrIntegerOutOfRange, KivMsg::kNumberOutOfRange,
                      {token.Text, "a 64-bit integer", token.Line, token.Column});
        KivRaiseFmt(30062, KivMsg::kInvalidNumericSymbol, {token.Text, token.Line, token.Column});
      }
      value.Clear(bftSignedInt64);
      value.SetAsLargeInt(v);
      return;
    }
    case tktFloat: {
      double v = 0;
      if (!KivPlatform::ParseFloatDot(token.Text, v))
        KivRaiseFmt(30062, KivMsg::kInvalidNumericSymbol, {token.Text, token.Line, token.Column});
      value.Clear(bftFloat);
      value.SetAsFloat(v);
      return;
    }
    default:
      value.Clear(bftString);
      value.SetAsString(token.Text);  // the empty text is NULL
      return;
  }
}
