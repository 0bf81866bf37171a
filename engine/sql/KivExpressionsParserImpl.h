// The parser of the expression grammar, shared by the files that implement
// it: KivExpressionsParser.cpp (conditions, value expressions, constants)
// and KivExpressionsParserFunctions.cpp (functions, aggregates, CAST,
// sub-queries). Not part of the engine's interface: TKivExpression and
// KivParseSearchCondition / KivParseValueExpression are.
//
// Every alternative remembers the token index and restores it when it does
// not match, so the next alternative sees the same tokens (backtracking). An
// alternative answers null when it does not apply; a malformed construct it
// has committed to (a function without its closing parenthesis, an unknown
// CAST type) raises.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivExpressions.h"
#include "sql/KivLexer.h"

namespace kivexpr {

// Native numbers of the parser's own sites (30910..30959 are this unit's;
// the conversion tool has 30960..30979, the SQL commands 30980 on).
constexpr int32_t kErrExpressionExpected = 30911;
constexpr int32_t kErrOpenParenAfterFunction = 30912;
constexpr int32_t kErrCloseParenAfterArguments = 30913;
constexpr int32_t kErrAsInCast = 30914;
constexpr int32_t kErrKeywordInFunction = 30915;
constexpr int32_t kErrCloseParenAfterSubQuery = 30916;
constexpr int32_t kErrCloseParenAfterCondition = 30917;
constexpr int32_t kErrOpenParenAfterIn = 30918;
constexpr int32_t kErrInListSeparator = 30919;
constexpr int32_t kErrAndInBetween = 30920;
constexpr int32_t kErrOperandExpected = 30921;
constexpr int32_t kErrFieldAfterDot = 30922;
constexpr int32_t kErrTypeSize = 30923;
constexpr int32_t kErrNestedTooDeeply = 30924;
constexpr int32_t kErrIntegerOutOfRange = 30925;
// CASE without WHEN, THEN or END where one must follow.
constexpr int32_t kErrCaseWhen = 31100;
constexpr int32_t kErrCaseThen = 31101;
constexpr int32_t kErrCaseEnd = 31102;
// Parentheses may nest this deep; every level costs a few parser frames, so
// an unbounded depth would let a statement text overflow the stack.
constexpr int kMaxNestingDepth = 200;

// Comparison operator of a token, or eocNone.
inline uint8_t ComparisonOperator(const TToken& t) {
  if (t.TokenType != tktString) return eocNone;
  const std::string& s = t.Text;
  if (s == "=" || s == "==") return eocEqual;
  if (s == "<>" || s == "!=") return eocNotEqual;
  if (s == ">") return eocGreater;
  if (s == "<") return eocLess;
  if (s == ">=") return eocGreaterOrEqual;
  if (s == "<=") return eocLessOrEqual;
  return eocNone;
}

// A token that can be a name: bracketed or back-quoted, or a word that
// starts like an identifier (operators and symbols are tktString too).
inline bool IsNameToken(const TToken& t) {
  if (t.TokenType == tktBracketedString || t.TokenType == tktBackQuotedString) return true;
  if (t.TokenType != tktString || t.Text.empty()) return false;
  const auto c = static_cast<unsigned char>(t.Text[0]);
  return c == '_' || c == '#' || c == '@' || c >= 0x80 || (c >= 'A' && c <= 'Z') ||
         (c >= 'a' && c <= 'z');
}

// The token as it would be written again, for the text of a sub-query.
inline std::string TokenSource(const TToken& t) {
  auto quoted = [](const std::string& text, char open, char close) {
    std::string out(1, open);
    for (char c : text) {
      out += c;
      if (c == close) out += c;
    }
    out += close;
    return out;
  };
  switch (t.TokenType) {
    case tktQuotedString:
      return quoted(t.Text, '"', '"');
    case tktBracketedString:
      return quoted(t.Text, '[', ']');
    case tktBackQuotedString:
      return quoted(t.Text, '`', '`');
    case tktBinaryString:
      return "x" + quoted(t.Text, '\'', '\'');
    case tktParameter:
      return ":" + quoted(t.Text, '`', '`');
    default:
      return t.Text;
  }
}

class TParser {
 public:
  TParser(TKivLexer& lexer, const TKivExpression& settings)
      : lexer_(lexer),
        caseInsensitive_(settings.CaseInsensitive),
        partialCompare_(settings.PartialCompare),
        sqlNulls_(settings.SqlNulls),
        databaseName_(settings.DatabaseName),
        sessionName_(settings.SessionName),
        inMemory_(settings.InMemory) {
    lexer_.GetCurrentToken(token_);
  }

  std::unique_ptr<TKivExprNode> SearchCondition(int32_t context);
  std::unique_ptr<TKivExprNode> ValueExpression();
  // A value, or a condition where a predicate follows the value or the text
  // begins with NOT or EXISTS (a select-list item may be a truth value).
  std::unique_ptr<TKivExprNode> ValueOrCondition();
  [[noreturn]] void FailExpressionExpected() {
    Fail(kErrExpressionExpected, KivMsg::kExpressionExpected);
  }

 private:
  // --- token walking ---
  int Save() const { return lexer_.TokenIndex(); }
  void Restore(int index) { lexer_.SetTokenIndex(index, token_); }
  void Advance() { lexer_.SetTokenIndex(lexer_.TokenIndex() + 1, token_); }
  bool AtEnd() const { return token_.TokenType == tktNone; }
  bool IsWord(int16_t word) const { return !AtEnd() && IsReservedWord(token_, word); }
  bool IsSymbol(std::string_view s) const {
    return token_.TokenType == tktString && token_.Text == s;
  }
  bool Is(TTokenType type) const { return token_.TokenType == type; }
  bool NextIs(TTokenType type) const {
    TToken next;
    return lexer_.PeekNextToken(next) && next.TokenType == type;
  }

  // --- failures at the current token ("unexpected end" once used up) ---
  [[noreturn]] void Fail(int32_t code, std::string_view format) {
    if (AtEnd()) FailAtEnd();
    KivRaiseFmt(code, format, {token_.Text, token_.Line, token_.Column});
  }
  [[noreturn]] void FailExpected(int32_t code, std::string_view expected) {
    if (AtEnd()) FailAtEnd();
    KivRaiseFmt(code, KivMsg::kTokenExpected, {expected, token_.Text, token_.Line, token_.Column});
  }
  [[noreturn]] void FailAtEnd() {
    TToken last;
    lexer_.GetLastToken(last);
    KivRaiseFmt(30063, KivMsg::kUnexpectedEndOfCommand, {last.Line, last.Column});
  }
  void Expect(TTokenType type, std::string_view text, int32_t code) {
    if (!Is(type)) FailExpected(code, text);
    Advance();
  }

  // --- conditions ---
  std::unique_ptr<TKivExprNode> AndTerm(int32_t context);
  std::unique_ptr<TKivExprNode> NotTerm(int32_t context);
  std::unique_ptr<TKivExprNode> TestTerm(int32_t context);
  std::unique_ptr<TKivExprNode> PrimaryCondition(int32_t context);
  std::unique_ptr<TKivExprNode> TryPredicate();
  std::unique_ptr<TKivExprNode> ComparisonOperand();
  std::unique_ptr<TKivExprNode> SubQuery(TKivExprNodeKind kind, uint8_t op);

  // --- values ---
  std::unique_ptr<TKivExprNode> Additive();
  std::unique_ptr<TKivExprNode> Term();
  std::unique_ptr<TKivExprNode> Factor();
  std::unique_ptr<TKivExprNode> Concatenation();
  std::unique_ptr<TKivExprNode> ConcatenationOperand();
  // "(" search condition ")" from the "(" at token index `open`, or null
  // (the position restored to where it was) when that is not what follows.
  std::unique_ptr<TKivExprNode> ParenthesisedCondition(int open);
  // Primary with the first parse at each token kept (see its comment).
  std::unique_ptr<TKivExprNode> Primary();
  std::unique_ptr<TKivExprNode> ParsePrimary();
  std::unique_ptr<TKivExprNode> FieldReference();
  std::unique_ptr<TKivExprNode> Aggregate();
  std::unique_ptr<TKivExprNode> Cast();
  std::unique_ptr<TKivExprNode> Function();
  // CASE [subject] WHEN ... THEN ... [ELSE ...] END, from the CASE token.
  std::unique_ptr<TKivExprNode> Case();
  // Arguments in parentheses after a function name, each a value expression.
  void Arguments(TKivExprNode& node, const std::string& name, size_t minCount, size_t maxCount);
  std::unique_ptr<TKivExprNode> RequiredValue(const std::string& function);

  // --- constants ---
  std::unique_ptr<TKivExprNode> TruthConstant();
  std::unique_ptr<TKivExprNode> NullConstant();
  std::unique_ptr<TKivExprNode> ParameterConstant();
  static std::unique_ptr<TKivExprNode> TextConstant(std::string_view text);

  std::unique_ptr<TKivExprNode> Wrap(std::unique_ptr<TKivExprNode> inner, uint8_t op);
  std::unique_ptr<TKivExprNode> MakeComparison(uint8_t op, std::unique_ptr<TKivExprNode> left,
                                               std::unique_ptr<TKivExprNode> right);

  // Counts the open SearchCondition/ValueExpression levels of this parse.
  class TDepthGuard {
   public:
    explicit TDepthGuard(TParser& parser) : parser_(parser) {
      if (++parser_.depth_ > kMaxNestingDepth) {
        --parser_.depth_;
        parser_.Fail(kErrNestedTooDeeply, KivMsg::kExpressionNestedTooDeeply);
      }
    }
    ~TDepthGuard() { --parser_.depth_; }
    TDepthGuard(const TDepthGuard&) = delete;
    TDepthGuard& operator=(const TDepthGuard&) = delete;

   private:
    TParser& parser_;
  };

  // Levels of the tree that a construct builds without opening a parser
  // level of its own (operator changes in a chain), held until it ends.
  class TExtraLevels {
   public:
    explicit TExtraLevels(TParser& parser) : parser_(parser) {}
    ~TExtraLevels() { parser_.depth_ -= count_; }
    TExtraLevels(const TExtraLevels&) = delete;
    TExtraLevels& operator=(const TExtraLevels&) = delete;
    void Add() {
      if (parser_.depth_ + 1 > kMaxNestingDepth)
        parser_.Fail(kErrNestedTooDeeply, KivMsg::kExpressionNestedTooDeeply);
      ++parser_.depth_;
      ++count_;
    }

   private:
    TParser& parser_;
    int count_ = 0;
  };

  // A primary parsed before, by the token index it starts at: where it
  // ended and the tree (none when no primary starts there). Owns the trees;
  // callers get copies.
  struct TParsedPrimary {
    int End = 0;
    std::unique_ptr<TKivExprNode> Tree;
  };

  TKivLexer& lexer_;
  TToken token_;
  int depth_ = 0;
  std::unordered_map<int, TParsedPrimary> primaries_;
  bool caseInsensitive_;
  bool partialCompare_;
  bool sqlNulls_;
  // Where the statement's tables are, for LASTAUTOINC.
  std::string databaseName_;
  std::string sessionName_;
  bool inMemory_;
};

}  // namespace kivexpr
