// TShell: the shell's state (output settings, switches, bound parameters)
// and the running of its input, line by line: a line that starts with '.'
// between statements is a dot command, everything else is SQL cut into
// statements, each run as its own text through one query on "MEMORY".
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "ShellOutput.h"
#include "dataset/KivMain.h"

class TLineSource;
struct TShellStatement;

class TShell {
 public:
  TShell();
  TShell(const TShell&) = delete;
  TShell& operator=(const TShell&) = delete;

  // The conversion tool's table, declared and created as its window does.
  static void CreateGcd();

  TOutputSettings& Output() { return output_; }
  // Input and output in UTF-8, converted to and from the engine's code page;
  // off: bytes pass unchanged.
  void SetUtf8(bool on) {
    utf8_ = on;
    output_.Utf8 = on;
  }
  bool Echo = false;     // print each statement and command before running it
  bool Eqp = false;      // print each query's plan before its rows
  bool Bail = false;     // stop at the first error
  bool Timer = false;    // print the run time of each statement
  bool Changes = false;  // print "N rows affected" after each executed statement

  // Runs every line of the source. label names the source in messages ("" for
  // the main input).
  void RunSource(TLineSource& source, std::string_view label);
  // Runs one dot command line (leading '.' included).
  void RunCommand(std::string_view line, int lineNo, std::string_view label);

  bool Failed() const { return failed_; }
  // .quit, or an error under Bail: nothing more runs.
  bool Stopped() const { return stopped_; }

 private:
  struct TBinding {
    std::string Key;    // ":name" or "?N", in the engine's code page
    std::string Shown;  // the value as given, for .param list
    enum TKind : uint8_t { kNull, kInteger, kFloat, kText } Kind = kNull;
    int64_t Integer = 0;
    double Float = 0;
    std::string Text;  // engine code page
  };

  void RunStatement(const TShellStatement& statement, int number, int line, std::string_view label);
  void Execute(const std::string& text, bool returnsRows);
  // `text`: the statement as the engine read it (for the headings).
  void PrintRows(std::string_view text);
  // The first parameter of the statement without a binding, as a message;
  // empty when every one is bound (or the lexer refuses the text: running it
  // reports that).
  std::string UnboundParameter(const std::string& text) const;
  void BindParameters();
  const TBinding* FindBinding(std::string_view key) const;

  void CommandParam(const std::vector<std::string>& args, std::string_view rest);
  void CommandRead(const std::string& fileName);
  void CommandSchema(const std::vector<std::string>& args);
  void CommandTables();

  // Engine text <-> output/input text under the current encoding. ToEngine
  // fails with a message naming the character (and for a statement its line
  // and column, counted as the engine counts them).
  std::string ToOutput(std::string_view engineText) const;
  std::string ToEngine(std::string_view text, bool statement = false) const;

  // Reports a failure at `where` ("statement 3 (line 50)", "line 7") and
  // stops the input under Bail.
  void Fail(const std::string& where, const std::exception& error);

  TKivQuery query_;
  TOutputSettings output_;
  bool utf8_ = true;
  std::vector<TBinding> bindings_;  // in the order first bound
  int readDepth_ = 0;               // nested .read files
  bool failed_ = false;
  bool stopped_ = false;
};

// The dot commands with their arguments and what they do, for .help.
extern const char* const kShellCommandHelp;
