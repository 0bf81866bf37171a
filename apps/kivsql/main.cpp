// kivsql: an SQL shell on the engine's in-memory database.
//
//   kivsql [--gcd] [--changes] [FILE]
//
// Reads SQL from FILE or standard input, cuts it into statements by the
// engine's own lexer rules (a ';' outside strings and comments ends one) and
// runs each as its own text through a query on "MEMORY": a statement that
// begins with SELECT or '(' is opened and its rows printed (a header of the
// field names, then one line per row, fields joined by '|', NULL as empty
// text); any other is executed. A failing statement prints "Error: " and
// the message on standard error and the shell goes on; the exit status is 1
// when any statement failed. On a terminal it reads interactively.
//
// --gcd      first creates the conversion tool's table GCD, as its window does
// --changes  prints "N rows affected" after every executed statement
#include <unistd.h>

#include <cctype>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "Conversion.h"
#include "dataset/KivMain.h"
#include "platform/KivText.h"
#include "sql/KivExcept.h"
#include "sql/KivLexer.h"

namespace {

struct TStatement {
  std::string Text;          // from its first token up to, not including, its ';'
  bool ReturnsRows = false;  // begins with SELECT or '('
};

// The text without the white space and comments before its first token.
std::string_view SkipLeading(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      const size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
    } else {
      break;
    }
  }
  return text.substr(i);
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

// Cuts `text` into statements with the engine's lexer. Every statement ended
// by a ';' goes to `out`; what follows the last one is run as a statement of
// its own when `final` is set, else it is answered to wait for more input.
// A statement the lexer refuses is still cut at its ';' and handed on, so
// that running it reports the failure with its own position.
std::string SplitStatements(const std::string& text, bool final, std::vector<TStatement>& out) {
  TKivLexer lexer(text, nullptr);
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
        // No progress possible: the rest of the text is this statement.
        TStatement item;
        item.Text = std::string(SkipLeading(std::string_view(text).substr(start)));
        item.ReturnsRows = LooksLikeQuery(item.Text);
        if (!final) return text.substr(start);
        out.push_back(std::move(item));
        return std::string();
      }
    }
    const size_t end = lexer.Position();
    const bool complete = end > start && text[end - 1] == ';' && end <= text.size();
    if (!complete && !final) return text.substr(start);
    if (!hasToken && !refused) continue;  // only blanks and comments
    std::string_view statement = std::string_view(text).substr(start, end - start);
    if (complete) statement.remove_suffix(1);
    statement = SkipLeading(statement);
    TStatement item;
    item.Text = std::string(statement);
    item.ReturnsRows =
        refused ? LooksLikeQuery(statement)
                : first.TokenType == tktLeftParenthesis || IsReservedWord(first, rwSelect);
    out.push_back(std::move(item));
  }
  return std::string();
}

class TShell {
 public:
  explicit TShell(bool printChanges) : printChanges_(printChanges) {
    query_.SetDatabaseName("MEMORY");
    query_.SetInMemory(true);
  }

  // The conversion tool's table, declared and created as its window does.
  static void CreateGcd() {
    TKivTable gcd;
    DeclareGCD(gcd);
    gcd.Open();
    gcd.Close();
  }

  void Run(const TStatement& statement) {
    try {
      query_.Close();
      query_.SQL().SetText(statement.Text);
      if (statement.ReturnsRows) {
        query_.Open();
        PrintRows();
        query_.Close();
      } else {
        query_.ExecuteStatement();
        if (printChanges_) std::cout << query_.RowsAffected() << " rows affected\n";
      }
    } catch (const std::exception& e) {
      failed_ = true;
      std::cout.flush();
      std::cerr << "Error: " << e.what() << std::endl;
    }
  }

  bool Failed() const { return failed_; }

 private:
  void PrintRows() {
    std::string line;
    for (int32_t i = 0; i < query_.FieldCount(); ++i) {
      if (i > 0) line += '|';
      line += query_.Field(i).FieldName();
    }
    std::cout << line << '\n';
    for (query_.First(); !query_.Eof(); query_.Next()) {
      line.clear();
      for (int32_t i = 0; i < query_.FieldCount(); ++i) {
        if (i > 0) line += '|';
        line += query_.Field(i).AsString();
      }
      std::cout << line << '\n';
    }
  }

  TKivQuery query_;
  bool printChanges_;
  bool failed_ = false;
};

int Usage() {
  std::cerr << "usage: kivsql [--gcd] [--changes] [FILE]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool createGcd = false;
  bool printChanges = false;
  std::string fileName;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--gcd") {
      createGcd = true;
    } else if (arg == "--changes") {
      printChanges = true;
    } else if (arg == "-h" || arg == "--help") {
      Usage();
      return 0;
    } else if (!arg.empty() && arg.front() == '-' && arg != "-") {
      return Usage();
    } else if (fileName.empty()) {
      fileName = std::string(arg);
    } else {
      return Usage();
    }
  }

  std::ifstream file;
  if (!fileName.empty() && fileName != "-") {
    file.open(fileName, std::ios::binary);
    if (!file) {
      std::cerr << "Error: cannot open '" << fileName << "'\n";
      return 1;
    }
  }
  std::istream& input = file.is_open() ? static_cast<std::istream&>(file) : std::cin;
  const bool interactive = !file.is_open() && isatty(STDIN_FILENO) != 0;

  int status = 0;
  {
    TShell shell(printChanges);
    if (createGcd) {
      try {
        TShell::CreateGcd();
      } catch (const std::exception& e) {
        std::cerr << "Error: " << e.what() << std::endl;
        return 1;
      }
    }

    std::vector<TStatement> statements;
    if (interactive) {
      std::string pending;
      std::string line;
      for (;;) {
        std::cout << (pending.empty() ? "kivsql> " : "   ...> ") << std::flush;
        if (!std::getline(input, line)) break;
        pending += line;
        pending += '\n';
        statements.clear();
        pending = SplitStatements(pending, false, statements);
        if (std::string_view(SkipLeading(pending)).empty()) pending.clear();
        for (const TStatement& statement : statements) shell.Run(statement);
      }
      std::cout << '\n';
      statements.clear();
      SplitStatements(pending, true, statements);
      for (const TStatement& statement : statements) shell.Run(statement);
    } else {
      const std::string text((std::istreambuf_iterator<char>(input)),
                             std::istreambuf_iterator<char>());
      SplitStatements(text, true, statements);
      for (const TStatement& statement : statements) shell.Run(statement);
    }
    status = shell.Failed() ? 1 : 0;
  }
  std::cout.flush();
  return status;
}
