// Where the shell's lines come from: a file or a pipe, a -cmd argument, or
// the terminal with line editing and history.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

class TLineSource {
 public:
  virtual ~TLineSource() = default;
  // The next line without its line feed (a carriage return before it stays);
  // false at the end of the input. The prompt is shown only by a terminal.
  virtual bool ReadLine(std::string& line, const char* prompt) = 0;
  // Whether a person types the lines (prompts, no stop at the first error).
  virtual bool Interactive() const { return false; }
};

// Lines of a stream; a UTF-8 byte order mark before the first line is
// dropped when dropBom is set.
class TStreamLineSource : public TLineSource {
 public:
  TStreamLineSource(std::istream& in, bool dropBom) : in_(in), dropBom_(dropBom) {}
  bool ReadLine(std::string& line, const char* prompt) override;

 private:
  std::istream& in_;  // not owned
  bool dropBom_;
  bool first_ = true;
};

// The lines of one text (a -cmd argument).
class TTextLineSource : public TLineSource {
 public:
  explicit TTextLineSource(std::string_view text) : text_(text) {}
  bool ReadLine(std::string& line, const char* prompt) override;

 private:
  std::string text_;
  size_t position_ = 0;
  bool done_ = false;
};

// The terminal, through the line editor (history kept in ~/.kivsql_history
// when HOME is set). One per process: the editor's state is global.
class TTerminalLineSource : public TLineSource {
 public:
  TTerminalLineSource();
  ~TTerminalLineSource() override;
  TTerminalLineSource(const TTerminalLineSource&) = delete;
  TTerminalLineSource& operator=(const TTerminalLineSource&) = delete;
  bool ReadLine(std::string& line, const char* prompt) override;
  bool Interactive() const override { return true; }

 private:
  std::string historyFile_;
};
