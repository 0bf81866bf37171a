// kivsql: an SQL shell on the engine's in-memory database "MEMORY".
//
//   kivsql [OPTIONS] [FILE]
//
// Reads SQL and dot commands from FILE, or from standard input (on a
// terminal interactively, with a prompt, line editing and history). SQL is
// cut into statements by the engine's own lexer rules and each runs as its
// own text: a statement that begins with SELECT or '(' prints its rows, any
// other is executed. A failing statement prints "Error: statement N (line
// L): message" on standard error and the shell goes on (unless -bail); the
// exit status is 1 when anything failed, 2 for a wrong command line. The
// options are listed by kHelp below (kivsql -help).
#include <unistd.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Shell.h"
#include "ShellInput.h"

#ifndef KIVSQL_VERSION
#define KIVSQL_VERSION "unknown"
#endif

namespace {

constexpr const char* kHelp =
    "Usage: kivsql [OPTIONS] [FILE]\n"
    "Runs SQL statements and dot commands from FILE (or standard input) on the\n"
    "in-memory database MEMORY. On a terminal it prompts and keeps a history.\n"
    "Options (each may also be written with two dashes, --bail):\n"
    "  -bail              stop at the first error\n"
    "  -box               output mode box: a table drawn with lines\n"
    "  -changes           print \"N rows affected\" after each executed statement\n"
    "  -cmd COMMAND       run COMMAND (SQL or a dot command) before the input;\n"
    "                     may be given several times, run in order\n"
    "  -csv               output mode csv: comma-separated, quoted as RFC 4180\n"
    "  -echo              print each statement and command before running it\n"
    "  -encoding ENC      utf8 (default): input and output are UTF-8, converted\n"
    "                     to and from the engine's code page (Windows-1250);\n"
    "                     raw: bytes pass unchanged (for journal files)\n"
    "  -gcd               first create the conversion tool's table GCD\n"
    "  -header            print field names above the rows (default)\n"
    "  -help              this text\n"
    "  -json              output mode json: an array of objects\n"
    "  -line              output mode line: one \"name = value\" line per field\n"
    "  -list              output mode list: fields joined by the separator (default)\n"
    "  -noheader          no field names above the rows\n"
    "  -nullvalue TEXT    text printed for NULL (default: empty)\n"
    "  -separator SEP     field separator of list, csv and tabs (default \"|\")\n"
    "  -tabs              output mode tabs: fields joined by a tab\n"
    "  -version           the version of kivsql\n"
    "FILE \"-\" is standard input. Exit status: 0 when everything ran, 1 when a\n"
    "statement or command failed, 2 for a wrong command line.\n"
    "Dot commands, each on a line of its own:\n";

int UsageError(const std::string& message) {
  std::cerr << "kivsql: " << message << "\nTry 'kivsql -help'.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  TShell shell;
  bool utf8 = true;
  bool createGcd = false;
  bool separatorGiven = false;
  std::string separator;
  std::vector<std::string> commands;
  std::string fileName;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() > 2 && arg.substr(0, 2) == "--") arg.remove_prefix(1);
    const auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string text;
    TOutputMode mode{};
    if (arg == "-gcd") {
      createGcd = true;
    } else if (arg == "-changes") {
      shell.Changes = true;
    } else if (arg == "-bail") {
      shell.Bail = true;
    } else if (arg == "-echo") {
      shell.Echo = true;
    } else if (arg == "-header" || arg == "-headers") {
      shell.Output().Headers = true;
    } else if (arg == "-noheader" || arg == "-noheaders") {
      shell.Output().Headers = false;
    } else if (arg.size() > 1 && ParseOutputMode(arg.substr(1), mode)) {
      shell.Output().Mode = mode;
    } else if (arg == "-separator") {
      if (!value(separator)) return UsageError("-separator needs a value");
      separatorGiven = true;
    } else if (arg == "-nullvalue") {
      if (!value(text)) return UsageError("-nullvalue needs a value");
      shell.Output().NullValue = text;
    } else if (arg == "-cmd") {
      if (!value(text)) return UsageError("-cmd needs a value");
      commands.push_back(text);
    } else if (arg == "-encoding") {
      if (!value(text)) return UsageError("-encoding needs a value");
      if (text != "utf8" && text != "raw")
        return UsageError("unknown encoding '" + text + "' (utf8 or raw)");
      utf8 = text == "utf8";
      shell.SetUtf8(utf8);
    } else if (arg == "-help" || arg == "-h") {
      std::cout << kHelp << kShellCommandHelp;
      return 0;
    } else if (arg == "-version") {
      std::cout << "kivsql " << KIVSQL_VERSION << '\n';
      return 0;
    } else if (arg.size() > 1 && arg.front() == '-') {
      return UsageError("unknown option '" + std::string(argv[i]) + "'");
    } else if (fileName.empty()) {
      fileName = std::string(arg);
    } else {
      return UsageError("more than one FILE given");
    }
  }
  // The mode sets its own separator; -separator, wherever it stands, wins.
  TOutputSettings& output = shell.Output();
  if (output.Mode == TOutputMode::Csv) output.Separator = ",";
  if (output.Mode == TOutputMode::Tabs) output.Separator = "\t";
  if (separatorGiven) output.Separator = separator;

  std::ifstream file;
  if (!fileName.empty() && fileName != "-") {
    file.open(fileName, std::ios::binary);
    if (!file) {
      std::cerr << "Error: cannot open '" << fileName << "'\n";
      return 1;
    }
  }

  if (createGcd) {
    try {
      TShell::CreateGcd();
    } catch (const std::exception& e) {
      std::cerr << "Error: " << e.what() << std::endl;
      return 1;
    }
  }

  for (size_t i = 0; i < commands.size() && !shell.Stopped(); ++i) {
    TTextLineSource source(commands[i]);
    shell.RunSource(source, "-cmd " + std::to_string(i + 1));
  }
  if (!shell.Stopped()) {
    const bool interactive = !file.is_open() && isatty(STDIN_FILENO) != 0;
    std::unique_ptr<TLineSource> source;
    if (interactive) {
      source = std::make_unique<TTerminalLineSource>();
    } else {
      source = std::make_unique<TStreamLineSource>(
          file.is_open() ? static_cast<std::istream&>(file) : std::cin, utf8);
    }
    shell.RunSource(*source, "");
    if (interactive) std::cout << '\n';
  }
  std::cout.flush();
  return shell.Failed() ? 1 : 0;
}
