#include "ShellHeadings.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <map>
#include <utility>

#include "sql/KivLexer.h"

namespace {

// Offsets of the characters by their lexer position: a statement that
// starts the text counts lines from 1 and columns from 1, a line feed
// starts a new line and a carriage return takes no column.
std::map<std::pair<uint32_t, uint32_t>, size_t> Positions(std::string_view text) {
  std::map<std::pair<uint32_t, uint32_t>, size_t> at;
  uint32_t line = 1;
  uint32_t column = 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if (text[i] != '\r') {
      at.emplace(std::make_pair(line, column), i);
      ++column;
    }
  }
  return at;
}

// Where the select list ends: a clause after it, or a set operator.
bool EndsList(const std::vector<TToken>& tokens, size_t i) {
  const TToken& token = tokens[i];
  for (const int16_t word : {rwFrom, rwInto, rwWhere, rwGroup, rwHaving, rwOrder, rwUnion, rwExcept,
                             rwMinus, rwIntersect})
    if (IsReservedWord(token, word)) return true;
  // LIMIT followed by a number is the clause; anywhere else it is a name.
  std::string upper = token.Text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return token.TokenType == tktString && upper == "LIMIT" && i + 1 < tokens.size() &&
         tokens[i + 1].TokenType == tktInt;
}

}  // namespace

bool IsGeneratedColumnName(std::string_view name) {
  constexpr std::string_view kPrefix = "Expr";
  if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kPrefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> SelectItemTexts(std::string_view text) {
  std::vector<TToken> tokens;
  try {
    TKivLexer lexer(text, nullptr);
    if (!lexer.NextStatement()) return {};
    tokens = lexer.Tokens();
  } catch (const std::exception&) {
    return {};  // the engine reports what it cannot read
  }
  size_t i = 0;
  if (tokens.empty() || !IsReservedWord(tokens[0], rwSelect)) return {};
  ++i;
  if (i < tokens.size() &&
      (IsReservedWord(tokens[i], rwAll) || IsReservedWord(tokens[i], rwDistinct)))
    ++i;
  if (i < tokens.size() && IsReservedWord(tokens[i], rwTop)) {
    i += 2;
    if (i + 1 < tokens.size() && tokens[i].TokenType == tktComma) i += 2;
  }
  const auto positions = Positions(text);
  auto offsetOf = [&](const TToken& token) {
    const auto found = positions.find({token.Line, token.Column});
    return found == positions.end() ? std::string_view::npos : found->second;
  };
  std::vector<std::string> items;
  size_t start = i;
  int depth = 0;
  for (;; ++i) {
    const bool atEnd = i >= tokens.size();
    if (!atEnd && tokens[i].TokenType == tktLeftParenthesis) ++depth;
    if (!atEnd && tokens[i].TokenType == tktRightParenthesis) --depth;
    const bool ends = atEnd || (depth == 0 && EndsList(tokens, i));
    if (!ends && !(depth == 0 && tokens[i].TokenType == tktComma)) continue;
    if (start >= i) return {};
    const TToken& last = tokens[i - 1];
    if (last.Text == "*" && last.TokenType == tktString && (i - start == 1 || i - start == 3))
      return {};
    const size_t from = offsetOf(tokens[start]);
    const size_t to = atEnd ? text.size() : offsetOf(tokens[i]);
    if (from == std::string_view::npos || to == std::string_view::npos || to < from) return {};
    std::string item(text.substr(from, to - from));
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) item.pop_back();
    items.push_back(std::move(item));
    if (ends) break;
    start = i + 1;
  }
  return items;
}
