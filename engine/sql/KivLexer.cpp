// The tokenizer, the token walk and the `?` rewriter.
#include "sql/KivLexer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/KivConst.h"
#include "base/KivExcept.h"

namespace {

constexpr int32_t kErrMissingCloseParen = 30059;
constexpr int32_t kErrUnexpectedCloseParen = 30060;
constexpr int32_t kErrUnterminatedString = 30061;
constexpr int32_t kErrInvalidNumericSymbol = 30062;
constexpr int32_t kErrParamValueNotFound = 30358;
// A site of our own (the SQL commands' range, 30980..30989).
constexpr int32_t kErrZeroByteInQuotedText = 30984;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Value of a hexadecimal digit, -1 for any other character.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters that end whatever token is open and begin one of their own.
bool AlwaysStartsToken(char c) {
  switch (c) {
    case '>':
    case '<':
    case '=':
    case '(':
    case ')':
    case ',':
    case '/':
    case '*':
    case ':':
    case '|':
      return true;
    default:
      return false;
  }
}

// Whether a ':' followed by `c` is a parameter prefix. A name, a quoted name
// or a back-quoted name may follow; after anything else (a blank, an
// operator, a bracket, the end) the colon is a token of its own, so it can
// never swallow a ';' or a closing parenthesis.
bool BeginsParameterName(char c) {
  if (IsWhiteSpace(c) || AlwaysStartsToken(c)) return false;
  switch (c) {
    case ';':
    case '.':
    case '+':
    case '-':
    case '[':
    case ']':
    case '!':
    case '~':
      return false;
    default:
      return true;
  }
}

bool IsWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_';
}

// One-character operators that close at once (doubled where the grammar
// knows the double: << >> && || ==).
bool IsClosedOperator(char c) {
  switch (c) {
    case '-':
    case '+':
    case '*':
    case '/':
    case '=':
    case '<':
    case '>':
    case '|':
    case '&':
    case '%':
    case '^':
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Scanning one statement. Lives for one NextStatement; writes the lexer's
// token array, position and line.
// ---------------------------------------------------------------------------
struct TKivLexer::TScanState {
  explicit TScanState(TKivLexer& owner) : lexer(owner), text(owner.text_) {}

  TKivLexer& lexer;
  const std::string& text;

  uint32_t column = 1;
  bool anyToken = false;  // a token of this statement has begun
  bool skipFirstLineFeed = false;
  bool open = false;  // tokens.back() still takes characters
  bool hex = false;   // the open token is a hexadecimal number
  uint64_t hexValue = 0;

  int parenDepth = 0;
  uint32_t lastOpenLine = 0, lastOpenColumn = 0;
  uint32_t lastCloseLine = 0, lastCloseColumn = 0;
  bool unterminated = false;
  uint32_t unterminatedLine = 0, unterminatedColumn = 0;

  bool HasNext() const { return lexer.position_ + 1 < text.size(); }
  char Next() const { return text[lexer.position_ + 1]; }

  // Consumes the character at the position and moves the line and column.
  void Consume() {
    const char c = text[lexer.position_++];
    if (c == '\n') {
      column = 1;
      // The line feed that ends the previous statement's line is the one the
      // new statement's first line already stands for.
      if (!anyToken && skipFirstLineFeed)
        skipFirstLineFeed = false;
      else
        ++lexer.line_;
    } else if (c != '\r') {
      ++column;
    }
  }

  // Consume() over `count` characters inside a token (a line feed there
  // always counts: the statement's first line is behind).
  void ConsumeRun(size_t count) {
    const char* at = text.data() + lexer.position_;
    const char* const end = at + count;
    for (; at != end; ++at) {
      if (*at == '\n') {
        column = 1;
        ++lexer.line_;
      } else if (*at != '\r') {
        ++column;
      }
    }
    lexer.position_ += count;
  }

  TToken& Open() { return lexer.tokens_.back(); }

  TToken& Begin(TTokenType type) {
    anyToken = true;
    TToken token;
    token.TokenType = type;
    token.Line = lexer.line_;
    token.Column = column;
    lexer.tokens_.push_back(std::move(token));
    open = true;
    hex = false;
    hexValue = 0;
    return lexer.tokens_.back();
  }

  [[noreturn]] void RaiseInvalidNumeric(char c) {
    KivRaiseFmt(kErrInvalidNumericSymbol, KivMsg::kInvalidNumericSymbol, {c, lexer.line_, column});
  }

  // Whether `c` cannot join the open token and begins a new one.
  bool StartsToken(char c) {
    if (!open) return true;
    if (AlwaysStartsToken(c)) return true;
    const TToken& t = Open();
    if (t.TokenType == tktDot) return !IsDigit(c);
    const bool number = t.TokenType == tktInt;
    if (c == '.') return !number;
    if (c == '+' || c == '-') {
      if (!number || hex) return true;  // in a hexadecimal number E is a digit
      const char before = t.Text.empty() ? '\0' : t.Text.back();
      return before != 'E' && before != 'e';
    }
    return false;
  }

  // Appends the character at the position to the open token.
  void Append() {
    const char c = text[lexer.position_];
    TToken& t = Open();
    if (t.TokenType == tktDot) {
      t.TokenType = tktInt;  // ".5"
    } else if (t.TokenType == tktInt) {
      if (c == 'x') {
        // 0x1F: what came before the x is not part of the value.
        hex = true;
        hexValue = 0;
        t.Text.clear();
        Consume();
        return;
      }
      if (hex) {
        const int digit = HexDigitValue(c);
        // A '.' or a 17th significant digit has no meaning in a 64-bit
        // hexadecimal number; refuse it rather than drop it.
        if (digit < 0 || (hexValue >> 60) != 0) RaiseInvalidNumeric(c);
        hexValue = (hexValue << 4) | static_cast<uint64_t>(digit);
      } else if (!(IsDigit(c) || c == '.' || HexDigitValue(c) >= 0 || c == '+' || c == '-')) {
        RaiseInvalidNumeric(c);
      }
    }
    t.Text.push_back(c);
    Consume();
    // The rest of a word in one step: letters, digits and '_' neither begin
    // a token nor a comment, so none of them could end this one.
    if (t.TokenType == tktString) {
      size_t end = lexer.position_;
      while (end < text.size() && IsWordCharacter(text[end])) ++end;
      t.Text.append(text, lexer.position_, end - lexer.position_);
      column += static_cast<uint32_t>(end - lexer.position_);
      lexer.position_ = end;
    }
  }

  void Close() {
    if (!open) return;
    open = false;
    TToken& t = Open();
    if (t.TokenType == tktInt) {
      if (hex) {
        // Held as a signed 64-bit integer, as integer constants are.
        t.Text = std::to_string(static_cast<int64_t>(hexValue));
      } else if (t.Text.find_first_of(".eE") != std::string::npos) {
        t.TokenType = tktFloat;
      }
      hex = false;
      return;
    }
    if (t.HasParamPrefix) {
      t.TokenType = tktParameter;
      if (const TKivSQLParams* params = lexer.params_) {
        const TKivSQLParam* param = params->FindParamByName(t.Text);
        if (!param) KivRaiseFmt(kErrParamValueNotFound, KivMsg::kParamValueNotFound, {t.Text});
        auto value = std::make_unique<TKivVariant>();
        value->Assign(*param, true);
        t.ParamValue = value.get();
        lexer.paramValues_.push_back(std::move(value));
      }
      return;
    }
    if (t.TokenType == tktString) {
      const int16_t word = FindReservedWord(t.Text);
      if (word != kNoReservedWord) {
        t.TokenType = tktReservedWord;
        t.ReservedWord = word;
      }
    }
  }

  // Reads a quoted token from its opening character to its closing one;
  // the token has already begun at the opening character.
  void ReadQuoted(char opening) {
    const char closing = opening == '[' ? ']' : opening;
    TToken& t = Open();
    const uint32_t line = t.Line;
    const uint32_t col = t.Column;
    Consume();
    // The text is taken a run at a time, up to each closing character
    // (journal lines are long literals).
    for (;;) {
      const size_t closingAt = text.find(closing, lexer.position_);
      const size_t runEnd = closingAt == std::string::npos ? text.size() : closingAt;
      const size_t run = runEnd - lexer.position_;
      // Text values end at their first zero byte, so the value would be cut
      // there without a word; refused where it is written instead.
      if (std::memchr(text.data() + lexer.position_, '\0', run) != nullptr)
        KivRaiseFmt(kErrZeroByteInQuotedText, KivMsg::kZeroByteInQuotedText, {line, col});
      t.Text.append(text, lexer.position_, run);
      ConsumeRun(run);
      if (closingAt == std::string::npos) {
        unterminated = true;
        unterminatedLine = line;
        unterminatedColumn = col;
        break;
      }
      if (HasNext() && Next() == closing) {
        t.Text.push_back(closing);
        Consume();
        Consume();
        continue;
      }
      Consume();
      break;
    }
    Close();
  }

  // x'303132': a binary value written as pairs of hexadecimal digits. Only
  // that exact shape is one; anything else after x' stays part of a word,
  // as a quote after a word always was. The token keeps the digits
  // (statement texts rebuilt from tokens write them back as they were);
  // the expression parser turns them into bytes.
  bool BinaryLiteralAhead() const {
    size_t at = lexer.position_ + 2;
    const size_t start = at;
    while (at < text.size() && HexDigitValue(text[at]) >= 0) ++at;
    return at < text.size() && text[at] == '\'' && (at - start) % 2 == 0;
  }

  void ReadBinary() {
    Begin(tktBinaryString);
    Consume();  // the x
    ReadQuoted('\'');
  }

  // Begins the token that the character at the position starts.
  void BeginToken() {
    char c = text[lexer.position_];
    bool prefix = false;
    if (c == ':') {
      if (!HasNext() || !BeginsParameterName(Next())) {
        Begin(tktString).Text.assign(1, ':');
        Consume();
        open = false;
        return;
      }
      // The token's position is the colon's.
      Begin(tktString).HasParamPrefix = true;
      prefix = true;
      Consume();
      c = text[lexer.position_];
    }
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const TTokenType type = c == '`'   ? tktBackQuotedString
                              : c == '[' ? tktBracketedString
                                         : tktQuotedString;
      if (prefix)
        Open().TokenType = type;  // never a bracket: see BeginsParameterName
      else
        Begin(type);
      ReadQuoted(c);
      return;
    }
    if (prefix) {
      // A parameter name: a word that keeps the prefix until it closes.
      Append();
      return;
    }
    if ((c == 'x' || c == 'X') && HasNext() && Next() == '\'' && BinaryLiteralAhead()) {
      ReadBinary();
      return;
    }
    switch (c) {
      case '$':
        Begin(tktInt);
        hex = true;
        Consume();
        return;
      case '!': {
        TToken& t = Begin(tktString);
        t.Text.assign(1, '!');
        Consume();
        if (lexer.position_ < text.size() && text[lexer.position_] == '=') {
          t.Text.push_back('=');
          Consume();
        }
        Close();
        return;
      }
      case '~':
        Begin(tktString).Text.assign(1, '~');
        Consume();
        Close();
        return;
      case '(':
        ++parenDepth;
        lastOpenLine = lexer.line_;
        lastOpenColumn = column;
        Begin(tktLeftParenthesis).Text.assign(1, '(');
        Consume();
        open = false;
        return;
      case ')':
        --parenDepth;
        lastCloseLine = lexer.line_;
        lastCloseColumn = column;
        Begin(tktRightParenthesis).Text.assign(1, ')');
        Consume();
        open = false;
        return;
      case ',':
        Begin(tktComma).Text.assign(1, ',');
        Consume();
        open = false;
        return;
      case '.':
        Begin(tktDot).Text.assign(1, '.');
        Consume();
        return;  // stays open: a digit makes it a number (.5)
      default:
        break;
    }
    if (IsDigit(c)) {
      Begin(tktInt).Text.push_back(c);
      Consume();
      return;
    }
    TToken& t = Begin(tktString);
    t.Text.push_back(c);
    Consume();
    if (!IsClosedOperator(c)) return;
    if (lexer.position_ < text.size()) {
      const char n = text[lexer.position_];
      const bool pair = (c == '|' && n == '|') || (c == '<' && (n == '=' || n == '>')) ||
                        (c == '>' && n == '=') ||
                        ((c == '<' || c == '>' || c == '&' || c == '=') && n == c);
      if (pair) {
        t.Text.push_back(n);
        Consume();
      }
    }
    Close();
  }

  void SkipLineComment() {
    while (lexer.position_ < text.size()) {
      const bool lineFeed = text[lexer.position_] == '\n';
      Consume();
      if (lineFeed) return;
    }
  }

  void SkipBlockComment() {
    Consume();  // '/'
    Consume();  // '*'
    while (lexer.position_ < text.size()) {
      if (text[lexer.position_] == '*' && HasNext() && Next() == '/') {
        Consume();
        Consume();
        return;
      }
      Consume();
    }
  }

  void EndChecks() {
    if (parenDepth > 0)
      KivRaiseFmt(kErrMissingCloseParen, KivMsg::kMissingCloseParen,
                  {lastOpenLine, lastOpenColumn});
    if (parenDepth < 0)
      KivRaiseFmt(kErrUnexpectedCloseParen, KivMsg::kUnexpectedCloseParen,
                  {lastCloseLine, lastCloseColumn});
    if (unterminated)
      KivRaiseFmt(kErrUnterminatedString, KivMsg::kUnterminatedString,
                  {unterminatedLine, unterminatedColumn});
  }

  void Run() {
    while (lexer.position_ < text.size()) {
      const char c = text[lexer.position_];
      if (c == ';') {
        Close();
        EndChecks();
        Consume();
        return;
      }
      if (c == '-' && HasNext() && Next() == '-') {
        SkipLineComment();  // an open token stays open: a--x\nb is "ab"
        continue;
      }
      if (c == '/' && HasNext() && Next() == '*') {
        SkipBlockComment();
        continue;
      }
      if (IsWhiteSpace(c)) {
        Close();
        Consume();
        continue;
      }
      if (StartsToken(c)) {
        Close();
        BeginToken();
      } else {
        Append();
      }
    }
    Close();
    EndChecks();
  }
};

// ---------------------------------------------------------------------------
// TKivLexer
// ---------------------------------------------------------------------------

namespace {

// A lexer lives for one statement text, and a program sends texts one after
// another: the token list of the last lexer a thread ended is handed to the
// next one it starts, so its room is not allocated again for every text.
thread_local std::vector<TToken> spareTokens;

}  // namespace

TKivLexer::TKivLexer(std::string_view sqlText, const TKivSQLParams* params)
    : text_(sqlText), params_(params) {
  tokens_.swap(spareTokens);
  tokens_.clear();
}

TKivLexer::~TKivLexer() {
  tokens_.clear();
  if (tokens_.capacity() > spareTokens.capacity()) tokens_.swap(spareTokens);
}

void TKivLexer::ReleaseParamValues() {
  // Tokens point at these values; they go together.
  tokens_.clear();
  paramValues_.clear();
}

bool TKivLexer::NextStatement() {
  ReleaseParamValues();
  ++statementIndex_;
  ++statementOrdinal_;
  tokenIndex_ = 0;
  // About one token per four characters: the list grows once or twice
  // instead of from one entry up.
  const size_t rest = position_ < text_.size() ? text_.size() - position_ : 0;
  tokens_.reserve(std::min<size_t>(rest, 4096) / 4 + 4);
  TScanState scan(*this);
  if (statementOrdinal_ > 1) {
    ++line_;
    scan.skipFirstLineFeed = true;
  }
  scan.Run();
  return !tokens_.empty();
}

bool TKivLexer::GetCurrentToken(TToken& token) const {
  if (tokenIndex_ < 0 || tokenIndex_ >= TokenCount()) {
    token.TokenType = tktNone;
    return false;
  }
  token = tokens_[static_cast<size_t>(tokenIndex_)];
  return true;
}

bool TKivLexer::PeekNextToken(TToken& token) const {
  const int next = tokenIndex_ + 1;
  if (next < 0 || next >= TokenCount()) {
    token.TokenType = tktNone;
    return false;
  }
  token = tokens_[static_cast<size_t>(next)];
  return true;
}

bool TKivLexer::GetNextToken(TToken& token) {
  const bool found = PeekNextToken(token);
  if (tokenIndex_ < TokenCount()) ++tokenIndex_;
  return found;
}

bool TKivLexer::GetPriorToken(TToken& token) {
  if (tokenIndex_ > 0) --tokenIndex_;
  return GetCurrentToken(token);
}

const TToken* TKivLexer::CurrentToken() const {
  if (tokenIndex_ < 0 || tokenIndex_ >= TokenCount()) return nullptr;
  return &tokens_[static_cast<size_t>(tokenIndex_)];
}

void TKivLexer::SetTokenIndex(int index) {
  KIV_ASSERT(index >= 0);
  tokenIndex_ = std::clamp(index, 0, TokenCount());
}

bool TKivLexer::SetTokenIndex(int index, TToken& token) {
  SetTokenIndex(index);
  return GetCurrentToken(token);
}

const TToken& TKivLexer::TokenAt(int index) const {
  KIV_ASSERT(index >= 0 && index < TokenCount());
  return tokens_[static_cast<size_t>(index)];
}

bool TKivLexer::GetLastToken(TToken& token) const {
  if (tokens_.empty()) {
    token.TokenType = tktNone;
    return false;
  }
  token = tokens_.back();
  return true;
}

// ---------------------------------------------------------------------------
// `?` placeholders
// ---------------------------------------------------------------------------

namespace {

void AppendQuoted(std::string& out, std::string_view text, char opening, char closing) {
  out.push_back(opening);
  for (const char c : text) {
    out.push_back(c);
    if (c == closing) out.push_back(c);
  }
  out.push_back(closing);
}

}  // namespace

std::string RewriteQuestionMarks(std::string_view sqlText) {
  TKivLexer lexer(sqlText, nullptr);
  std::string out;
  int marks = 0;
  while (lexer.NextStatement()) {
    for (const TToken& t : lexer.Tokens()) {
      switch (t.TokenType) {
        case tktParameter:
          out.push_back(':');
          AppendQuoted(out, t.Text, '`', '`');
          break;
        case tktQuotedString:
          AppendQuoted(out, t.Text, '"', '"');
          break;
        case tktBackQuotedString:
          AppendQuoted(out, t.Text, '`', '`');
          break;
        case tktBracketedString:
          AppendQuoted(out, t.Text, '[', ']');
          break;
        case tktBinaryString:
          out.push_back('x');
          AppendQuoted(out, t.Text, '\'', '\'');
          break;
        case tktString:
          if (t.Text == "?") {
            out += ":Kiv_MS_Param";
            out += std::to_string(marks++);
            break;
          }
          out += t.Text;
          break;
        default:
          out += t.Text;
          break;
      }
      out.push_back(' ');
    }
    out += "; ";
  }
  if (marks == 0) return std::string(sqlText);
  return out;
}
