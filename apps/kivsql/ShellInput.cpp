/*
 * Three line sources share one ReadLine. The first reads a stream with getline. The second cuts an
 * in-memory text at its line feeds. The third is the terminal through readline, which loads the
 * history file when it is built and saves it when it is destroyed.
 */
#include "ShellInput.h"

#include <editline/readline.h>

#include <cstdlib>
#include <iostream>
#include <memory>

bool TStreamLineSource::ReadLine(std::string& line, const char* /*prompt*/) {
  if (!std::getline(in_, line)) return false;
  // Only the first line is checked, and only when dropBom_ is set, so a mark at the start of a
  // later line stays.
  if (first_ && dropBom_ && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
  first_ = false;
  return true;
}

bool TTextLineSource::ReadLine(std::string& line, const char* /*prompt*/) {
  if (done_) return false;
  const size_t end = text_.find('\n', position_);
  // With no line feed left, the rest is the last line and done_ ends the source. So "a\n" yields
  // "a" and then "", and an empty text yields one empty line.
  if (end == std::string::npos) {
    line = text_.substr(position_);
    done_ = true;
  } else {
    line = text_.substr(position_, end - position_);
    position_ = end + 1;
  }
  return true;
}

namespace {
constexpr int kHistoryLines = 1000;
}  // namespace

TTerminalLineSource::TTerminalLineSource() {
  using_history();
  stifle_history(kHistoryLines);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    historyFile_ = std::string(home) + "/.kivsql_history";
    read_history(historyFile_.c_str());
  }
}

TTerminalLineSource::~TTerminalLineSource() {
  if (!historyFile_.empty()) write_history(historyFile_.c_str());
}

bool TTerminalLineSource::ReadLine(std::string& line, const char* prompt) {
  // What the shell printed must stand before the prompt.
  std::cout.flush();
  // readline hands back a malloc'd buffer that is released with free, or null at the end of input.
  const std::unique_ptr<char, decltype(&std::free)> text(readline(prompt), &std::free);
  if (text == nullptr) return false;
  line = text.get();
  // Lines of only blanks and tabs stay out of the history.
  if (line.find_first_not_of(" \t") != std::string::npos) add_history(text.get());
  return true;
}
