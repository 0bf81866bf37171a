#include "ShellSplit.h"

#include <algorithm>
#include <cctype>

#include "base/KivExcept.h"
#include "platform/KivText.h"
#include "sql/KivLexer.h"
#include "sql/KivSQLExplain.h"

namespace {

// Offset of the first token: blanks and comments before it skipped. An open
// block comment runs to the end. `closed` tells whether every comment ended.
size_t SkipLeading(std::string_view text, bool* closed = nullptr) {
  size_t i = 0;
  if (closed != nullptr) *closed = true;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      const size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos && closed != nullptr) *closed = false;
      i = end == std::string_view::npos ? text.size() : end + 2;
    } else {
      break;
    }
  }
  return i;
}

// For a statement the lexer refused: whether its text begins like a query.
bool LooksLikeQuery(std::string_view text) {
  if (!text.empty() && text.front() == '(') return true;
  size_t n = 0;
  while (n < text.size() &&
         (std::isalnum(static_cast<unsigned char>(text[n])) != 0 || text[n] == '_'))
    ++n;
  return KivPlatform::AnsiSameText(text.substr(0, n), "SELECT");
}

}  // namespace

bool OnlyBlanksAndComments(std::string_view text) {
  bool closed = true;
  return SkipLeading(text, &closed) == text.size() && closed;
}

size_t SplitStatements(std::string_view text, bool final, std::vector<TShellStatement>& out) {
  TKivLexer lexer(text, nullptr);
  // Lines are counted incrementally so that a long input costs one pass.
  size_t counted = 0;
  int line = 1;
  const auto lineAt = [&](size_t offset) {
    line += static_cast<int>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                                        text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
    counted = offset;
    return line;
  };
  const auto add = [&](size_t start, size_t end, bool terminated, bool refused,
                       const TToken& first) {
    const size_t begin = start + SkipLeading(text.substr(start, end - start));
    TShellStatement item;
    item.Text = std::string(text.substr(begin, end - begin));
    item.Terminated = terminated;
    item.ReturnsRows = refused ? LooksLikeQuery(item.Text)
                               : first.TokenType == tktLeftParenthesis ||
                                     IsReservedWord(first, rwSelect) || KivIsExplain(first);
    item.Line = lineAt(begin);
    out.push_back(std::move(item));
  };

  while (!lexer.EndOfText()) {
    const size_t start = lexer.Position();
    bool hasToken = false;
    bool refused = false;
    TToken first;
    try {
      hasToken = lexer.NextStatement();
      if (hasToken) lexer.GetCurrentToken(first);
    } catch (const EKivException&) {
      refused = true;
      // The lexer stops where it failed; the next calls carry on from there
      // up to the statement's ';' (or the end of the text).
      bool stuck = false;
      while (!lexer.EndOfText() && !stuck) {
        const size_t before = lexer.Position();
        try {
          lexer.NextStatement();
          break;
        } catch (const EKivException&) {
          stuck = lexer.Position() == before;
        }
      }
      if (stuck) {
        if (!final) return start;
        add(start, text.size(), false, true, first);
        return text.size();
      }
    }
    const size_t end = lexer.Position();
    const bool complete = end > start && end <= text.size() && text[end - 1] == ';';
    if (!complete && !final) return start;
    if (!hasToken && !refused) continue;  // only blanks and comments
    add(start, complete ? end - 1 : end, complete, refused, first);
  }
  return text.size();
}
