// The expression grammar, functions: the string, numeric, date, BLOB and
// system functions, ISNULL, the aggregates, CAST, and the text of a
// sub-query (kept for the query component that will run it).
#include <cstdint>

#include "platform/KivLocale.h"
#include "platform/KivText.h"
#include "sql/KivExpressionsParser.h"
#include "sql/KivExpressionsParserImpl.h"
#include "sql/KivSQLSubQuery.h"

namespace kivexpr {

// Parses nothing inside the sub-query: it collects the tokens up to the matching ")" into one text
// joined by single spaces, keeps each token's line and column in places, and feeds every token to
// nesting. REQUIRES: the current token is the "(" before SELECT.
std::unique_ptr<TKivExprNode> TParser::SubQuery(TKivExprNodeKind kind, uint8_t op) {
  // REQUIRES: the current token is the "(" before SELECT.
  Advance();
  std::string text;
  std::vector<TKivExprNodeSubQuery::TPlace> places;
  // Counts parentheses opened inside the sub-query, so an inner ")" does not end it. In "(SELECT
  // MAX(a) FROM t)" the ")" after a brings depth back to 0 and stays in the text; only the final
  // ")" at depth 0 stops the loop.
  int depth = 0;
  TKivQueryNesting nesting(1);
  while (!AtEnd()) {
    if (Is(tktRightParenthesis) && depth == 0) break;
    if (Is(tktLeftParenthesis)) ++depth;
    if (Is(tktRightParenthesis)) --depth;
    nesting.Feed(token_);
    // A space goes only between tokens, so the text has no leading space; TokenSource re-quotes
    // strings and doubles their closing quote.
    if (!text.empty()) text += ' ';
    text += TokenSource(token_);
    places.emplace_back(token_.Line, token_.Column);
    Advance();
  }
  // When the loop used up the tokens, this fails through FailAtEnd with 30063 rather than 30916.
  Expect(tktRightParenthesis, ")", kErrCloseParenAfterSubQuery);
  return std::make_unique<TKivExprNodeSubQuery>(kind, op, std::move(text), std::move(places));
}

// Answers null without consuming a token when the current word is none of the five aggregates, so
// the caller can try its next alternative; the upper-cased name only labels a missing-argument
// error.
std::unique_ptr<TKivExprNode> TParser::Aggregate() {
  uint8_t op = eocNone;
  if (IsWord(rwCount)) {
    op = eocAggCount;
  } else if (IsWord(rwSum)) {
    op = eocAggSum;
  } else if (IsWord(rwAvg)) {
    op = eocAggAvg;
  } else if (IsWord(rwMin)) {
    op = eocAggMin;
  } else if (IsWord(rwMax)) {
    op = eocAggMax;
  } else {
    return nullptr;
  }
  const std::string name = KivPlatform::AnsiUpperCase(token_.Text);
  Advance();
  Expect(tktLeftParenthesis, "(", kErrOpenParenAfterFunction);
  // COUNT(*) has no operand and is never DISTINCT.
  if (op == eocAggCount && IsSymbol("*")) {
    Advance();
    Expect(tktRightParenthesis, ")", kErrCloseParenAfterArguments);
    return std::make_unique<TKivExprNodeAggregated>(eocAggCountStar, false);
  }
  // DISTINCT sets the flag; ALL is consumed and means the same as writing nothing.
  bool distinct = false;
  if (IsWord(rwDistinct)) {
    distinct = true;
    Advance();
  } else if (IsWord(rwAll)) {
    Advance();
  }
  auto node = std::make_unique<TKivExprNodeAggregated>(op, distinct);
  node->AddOperand(RequiredValue(name));
  Expect(tktRightParenthesis, ")", kErrCloseParenAfterArguments);
  return node;
}

// From the CAST token: CAST(value AS type [(n[, m ...])]).
std::unique_ptr<TKivExprNode> TParser::Cast() {
  Advance();
  Expect(tktLeftParenthesis, "(", kErrOpenParenAfterFunction);
  std::unique_ptr<TKivExprNode> value = RequiredValue("CAST");
  if (!IsWord(rwAs)) FailExpected(kErrAsInCast, "AS");
  Advance();
  // The type name may be a plain word or a reserved word token.
  if (!Is(tktString) && !Is(tktReservedWord)) FailExpected(kErrAsInCast, "type name");
  std::string typeName = KivPlatform::AnsiUpperCase(token_.Text);
  // The spelling as written is kept for the 30077 message; the lookup uses the upper-cased form.
  const std::string written = token_.Text;
  Advance();
  // The two-word names a column definition takes.
  if (typeName == "DOUBLE" && IsWord(rwPrecision)) {
    Advance();
  } else if (typeName == "CHARACTER" && IsWord(rwVarying)) {
    typeName = "VARCHAR";
    Advance();
  }
  const uint8_t type = KivSqlTypeByName(typeName);
  if (type == aftUnknown) KivRaiseFmt(30077, KivMsg::kCannotConvertExpression, {written});
  int32_t size = 0;
  if (Is(tktLeftParenthesis)) {
    Advance();
    // Only the first number becomes the size; later ones are checked and skipped. DECIMAL(10,2)
    // gives size 10. Each number must be an integer token that fits 32 bits, or kErrTypeSize is
    // raised.
    for (bool firstNumber = true;; firstNumber = false) {
      if (!Is(tktInt)) FailExpected(kErrTypeSize, "size");
      int32_t n = 0;
      if (!KivPlatform::ParseInt32(token_.Text, n)) FailExpected(kErrTypeSize, "size");
      if (firstNumber) size = n;
      Advance();
      if (!Is(tktComma)) break;
      Advance();
    }
    // This closes the type size; the next Expect closes the CAST.
    Expect(tktRightParenthesis, ")", kErrCloseParenAfterArguments);
  }
  Expect(tktRightParenthesis, ")", kErrCloseParenAfterArguments);
  auto node = std::make_unique<TKivExprNodeCast>(type, size);
  node->AddOperand(std::move(value));
  return node;
}

// Wraps ValueExpression for places where a value must follow. A null result raises 30063 at the
// end of the text, or otherwise 30102 with the function name and the position.
std::unique_ptr<TKivExprNode> TParser::RequiredValue(const std::string& function) {
  std::unique_ptr<TKivExprNode> value = ValueExpression();
  if (value == nullptr) {
    if (AtEnd()) FailAtEnd();
    KivRaiseFmt(30102, KivMsg::kArgumentExpected, {function, token_.Line, token_.Column});
  }
  return value;
}

// The current token must be "(". An empty list is accepted only when minCount is 0. The loop stops
// at maxCount even before a comma, so with ABS(1, 2) and a maximum of 1 the "," is left and the
// closing Expect raises 30913.
void TParser::Arguments(TKivExprNode& node, const std::string& name, size_t minCount,
                        size_t maxCount) {
  Expect(tktLeftParenthesis, "(", kErrOpenParenAfterFunction);
  if (minCount == 0 && Is(tktRightParenthesis)) {
    Advance();
    return;
  }
  for (;;) {
    node.AddOperand(RequiredValue(name));
    if (!Is(tktComma) || node.OperandCount() >= maxCount) break;
    Advance();
  }
  if (node.OperandCount() < minCount) {
    if (AtEnd()) FailAtEnd();
    KivRaiseFmt(30102, KivMsg::kArgumentExpected, {name, token_.Line, token_.Column});
  }
  Expect(tktRightParenthesis, ")", kErrCloseParenAfterArguments);
}

// Dispatches on the reserved word of the current token, with the name token still current. simple
// consumes the name and then reads the parenthesised arguments; other builds a node with no
// operands.
std::unique_ptr<TKivExprNode> TParser::Function() {
  const std::string name = KivPlatform::AnsiUpperCase(token_.Text);
  const int16_t word = token_.ReservedWord;
  auto simple = [&](std::unique_ptr<TKivExprNode> node, size_t minCount, size_t maxCount) {
    Advance();
    Arguments(*node, name, minCount, maxCount);
    return node;
  };
  auto stringFunction = [&](uint8_t op, size_t count) {
    return simple(std::make_unique<TKivExprNodeStringFunction>(op), count, count);
  };
  auto numeric = [&](uint8_t op, size_t minCount, size_t maxCount) {
    return simple(std::make_unique<TKivExprNodeArithmetic>(op), minCount, maxCount);
  };
  auto other = [&](TKivExprNodeKind kind, uint8_t op) {
    return std::make_unique<TKivExprNodeFunction>(kind, op, name);
  };
  switch (word) {
    case rwUpper:
      return stringFunction(eocUpper, 1);
    case rwLower:
      return stringFunction(eocLower, 1);
    case rwTrim:
      return stringFunction(eocTrim, 1);
    case rwLtrim:
      return stringFunction(eocLTrim, 1);
    case rwRtrim:
      return stringFunction(eocRTrim, 1);
    case rwLength:
      return stringFunction(eocLength, 1);
    case rwPos:
      return stringFunction(eocPosition, 2);
    case rwPosition:
    // The first operand is followed by IN (POSITION) or FROM (SUBSTRING), or by a comma. The
    // second operand is required in both forms; SUBSTRING takes an optional third after FOR or a
    // comma.
    case rwSubstring: {
      // POSITION(a IN b) and SUBSTRING(s FROM a [FOR b]) besides the comma
      // forms.
      auto node = std::make_unique<TKivExprNodeStringFunction>(word == rwPosition ? eocPosition
                                                                                  : eocSubstring);
      Advance();
      Expect(tktLeftParenthesis, "(", kErrOpenParenAfterFunction);
      node->AddOperand(RequiredValue(name));
      const int16_t separator = word == rwPosition ? rwIn : rwFrom;
      if (IsWord(separator) || Is(tktComma)) {
        Advance();
        node->AddOperand(RequiredValue(name));
      } else {
        if (AtEnd()) FailAtEnd();
        KivRaiseFmt(30102, KivMsg::kArgumentExpected, {name, token_.Line, token_.Column});
      }
      if (word == rwSubstring && (IsWord(rwFor) || Is(tktComma))) {
        Advance();
        node->AddOperand(RequiredValue(name));
      }
      Expect(tktRightParenthesis, ")", kErrCloseParenAfterArguments);
      return node;
    }
    case rwIsnull:
      return simple(std::make_unique<TKivExprNodeIsNullFunction>(), 1, 2);
    case rwTostring:
      return simple(other(TKivExprNodeKind::System, eocToString), 1, 1);
    // Both arguments are names or quoted strings stored as text constants, not expressions. With
    // the three constants appended the node ends with five operands.
    case rwLastautoinc: {
      auto node = other(TKivExprNodeKind::System, eocLastAutoinc);
      Advance();
      Expect(tktLeftParenthesis, "(", kErrOpenParenAfterFunction);
      for (int i = 0; i < 2; ++i) {
        if (i == 1) Expect(tktComma, ",", kErrKeywordInFunction);
        if (!IsNameToken(token_) && !Is(tktQuotedString))
          KivRaiseFmt(30102, KivMsg::kArgumentExpected, {name, token_.Line, token_.Column});
        node->AddOperand(TextConstant(token_.Text));
        Advance();
      }
      Expect(tktRightParenthesis, ")", kErrCloseParenAfterArguments);
      // The table is looked up where the statement's tables are: database,
      // session and storage travel as three more constants.
      node->AddOperand(TextConstant(databaseName_));
      node->AddOperand(TextConstant(sessionName_));
      // The constant is first cleared to the logical type, so SetAsLogical sets a value of that
      // type.
      auto inMemory = std::make_unique<TKivExprNodeConst>();
      inMemory->MutableValue().Clear(bftLogical);
      inMemory->MutableValue().SetAsLogical(inMemory_);
      node->AddOperand(std::move(inMemory));
      return node;
    }
    // These take no parentheses at all.
    case rwCurrentDate:
    case rwCurrentTime:
    case rwCurrentTimestamp: {
      const uint8_t op = word == rwCurrentDate   ? eocCurrentDate
                         : word == rwCurrentTime ? eocCurrentTime
                                                 : eocCurrentTimestamp;
      Advance();
      return other(TKivExprNodeKind::DateFunction, op);
    }
    // SYSDATE and NOW may be followed by an empty "()"; Arguments with 0, 0 then accepts only ")".
    case rwSysdate:
    case rwNow: {
      auto node = other(TKivExprNodeKind::DateFunction, word == rwNow ? eocNow : eocSysDate);
      Advance();
      if (Is(tktLeftParenthesis)) Arguments(*node, name, 0, 0);
      return node;
    }
    case rwTodate:
      return simple(other(TKivExprNodeKind::DateFunction, eocToDate), 1, 1);
    case rwExtract: {
      Advance();
      Expect(tktLeftParenthesis, "(", kErrOpenParenAfterFunction);
      // Each date-part word maps to its part. The loop keeps the part of the word that matches,
      // and 0 means no word matched.
      static constexpr struct {
        int16_t Word;
        TKivDatePart Part;
      } kParts[] = {
          {rwYear, edpYear},           {rwMonth, edpMonth},     {rwDay, edpDay},
          {rwHour, edpHour},           {rwMinute, edpMinute},   {rwSecond, edpSecond},
          {rwMsecond, edpMsecond},     {rwQuarter, edpQuarter}, {rwWeekday, edpWeekday},
          {rwDayofweek, edpDayOfWeek}, {rwDayname, edpDayName}, {rwMonthname, edpMonthName}};
      int32_t part = 0;
      for (const auto& candidate : kParts)
        if (IsWord(candidate.Word)) part = candidate.Part;
      if (part == 0) FailExpected(kErrKeywordInFunction, "date part");
      Advance();
      if (!IsWord(rwFrom)) FailExpected(kErrKeywordInFunction, "FROM");
      Advance();
      auto node = std::make_unique<TKivExprNodeFunction>(TKivExprNodeKind::DateFunction, eocExtract,
                                                         name, part);
      node->AddOperand(RequiredValue(name));
      Expect(tktRightParenthesis, ")", kErrCloseParenAfterArguments);
      return node;
    }
    case rwToblob:
      return simple(other(TKivExprNodeKind::BlobFunction, eocToBlob), 1, 1);
    case rwCase:
      return Case();
    // COALESCE takes one argument or more, with no upper bound; NULLIF takes exactly two. Both
    // carry the parser's case setting.
    case rwCoalesce: {
      auto node = std::make_unique<TKivExprNodeConditional>(eocCoalesce, false);
      node->CaseInsensitive = caseInsensitive_ ? 1 : 0;
      return simple(std::move(node), 1, SIZE_MAX);
    }
    case rwNullif: {
      auto node = std::make_unique<TKivExprNodeConditional>(eocNullIf, false);
      node->CaseInsensitive = caseInsensitive_ ? 1 : 0;
      return simple(std::move(node), 2, 2);
    }
    case rwAbs:
      return numeric(eocAbs, 1, 1);
    case rwCeiling:
    case rwCeil:
      return numeric(eocCeiling, 1, 1);
    case rwFloor:
      return numeric(eocFloor, 1, 1);
    case rwPower:
    case rwPow:
      return numeric(eocPower, 2, 2);
    // RANDOM takes zero or one argument; ROUND and TRUNCATE take one or two.
    case rwRandom:
    case rwRand:
      return numeric(eocRandom, 0, 1);
    case rwRound:
      return numeric(eocRound, 1, 2);
    case rwSign:
      return numeric(eocSign, 1, 1);
    case rwTruncate:
    case rwTrunc:
      return numeric(eocTruncate, 1, 2);
    // An unknown word gives null with the name token still current.
    default:
      return nullptr;
  }
}

// The operands go in order: the subject, if any, then each WHEN value or condition followed by its
// result. CASE x WHEN 1 THEN 'a' ELSE 'b' END gives eocCaseSimple, marked true, with operands x,
// 1, 'a', 'b'.
std::unique_ptr<TKivExprNode> TParser::Case() {
  Advance();
  // A result may be written as a condition too (THEN a > b): the value
  // grammar is tried first, then the condition grammar.
  auto ends = [&] { return IsWord(rwWhen) || IsWord(rwElse) || IsWord(rwEnd); };
  // Tries a value first and keeps it if WHEN, ELSE or END follows. For THEN a > b the value a
  // stops at ">", so the text is re-read as a condition, which reaches WHEN. If the condition
  // throws after a value was found, the error is swallowed and the value is used from valueEnd.
  auto result = [&]() -> std::unique_ptr<TKivExprNode> {
    const int start = Save();
    std::unique_ptr<TKivExprNode> value = ValueExpression();
    if (value != nullptr && ends()) return value;
    const int valueEnd = Save();
    Restore(start);
    try {
      std::unique_ptr<TKivExprNode> condition = SearchCondition(30066);
      if (ends() || value == nullptr) return condition;
    } catch (const EKivException&) {
      if (value == nullptr) throw;
    }
    // Neither form reaches the next branch: the value is what was meant,
    // and the caller reports the token after it.
    Restore(valueEnd);
    return value;
  };
  std::unique_ptr<TKivExprNode> subject;
  // There is a subject whenever the token after CASE is not WHEN.
  if (!IsWord(rwWhen)) subject = RequiredValue("CASE");
  if (!IsWord(rwWhen)) FailExpected(kErrCaseWhen, "WHEN");
  auto node = std::make_unique<TKivExprNodeConditional>(subject ? eocCaseSimple : eocCase, false);
  node->CaseInsensitive = caseInsensitive_ ? 1 : 0;
  if (subject) node->AddOperand(std::move(subject));
  std::unique_ptr<TKivExprNode> otherwise;
  while (IsWord(rwWhen)) {
    Advance();
    // A searched CASE takes a condition after WHEN; a simple CASE takes a value to compare with
    // the subject.
    node->AddOperand(node->Operator == eocCase ? SearchCondition(30066) : RequiredValue("CASE"));
    if (!IsWord(rwThen)) FailExpected(kErrCaseThen, "THEN");
    Advance();
    node->AddOperand(result());
  }
  if (IsWord(rwElse)) {
    Advance();
    otherwise = result();
  }
  if (!IsWord(rwEnd)) FailExpected(kErrCaseEnd, "END");
  Advance();
  // Without ELSE the node built with false is returned. Otherwise its operands move to a new node
  // marked true, with the ELSE result last.
  if (!otherwise) return node;
  auto withElse = std::make_unique<TKivExprNodeConditional>(node->Operator, true);
  withElse->CaseInsensitive = node->CaseInsensitive;
  for (auto& operand : node->TakeOperands()) withElse->AddOperand(std::move(operand));
  withElse->AddOperand(std::move(otherwise));
  return withElse;
}

}  // namespace kivexpr
