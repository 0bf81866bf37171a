// Cutting shell input into statements by the engine's own lexer rules: a ';'
// outside quotes and comments ends a statement, so the shell runs exactly
// the statements the engine would see.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct TShellStatement {
  std::string Text;          // from its first token up to, not including, its ';'
  bool ReturnsRows = false;  // begins with SELECT or '('
  bool Terminated = false;   // ended by a ';'
  int Line = 1;              // line of its first token, 1 = the text's first line
};

// Cuts `text` into statements. Every statement ended by a ';' goes to `out`;
// what follows the last one is a statement of its own when `final` is set,
// else it is left for more input. Answers the offset where that unfinished
// rest begins (text.size() when nothing is left). A statement the lexer
// refuses is still cut at its ';' and handed on, so that running it reports
// the failure with its own position; when the lexer cannot get past the
// failure (a quote never closed) the whole rest is that statement.
size_t SplitStatements(std::string_view text, bool final, std::vector<TShellStatement>& out);

// True when the text holds only blanks and complete comments: an open
// block comment still waits for its end.
bool OnlyBlanksAndComments(std::string_view text);
