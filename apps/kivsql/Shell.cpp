/*
 * Runs the shell's input. RunSource reads lines from a TLineSource and sends each line that starts
 * with '.' between statements to RunCommand. It gathers the other lines until a line with ';' lets
 * SplitStatements cut whole statements, and each one goes to RunStatement. RunStatement converts
 * the text to the engine's code page and refuses it if a parameter has no binding; Execute then
 * runs it through the one query_, binds the .param values and prints rows with TResultPrinter
 * under output_. Every error, whether from the shell's own checks or from the engine, goes to
 * Fail, which sets failed_ and, under Bail, stopped_; each loop checks stopped_ before running
 * more.
 */
#include "Shell.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <utility>

#include "Conversion.h"
#include "ShellHeadings.h"
#include "ShellInput.h"
#include "ShellSchema.h"
#include "ShellSplit.h"
#include "base/KivExcept.h"
#include "platform/KivText.h"
#include "sql/KivLexer.h"
#include "storage/KivLocalEngine.h"
#include "value/KivVariant.h"

// The help lines are padded so descriptions start at column 25; RunCommand also accepts .header as
// another name for .headers.
const char* const kShellCommandHelp =
    ".bail on|off            stop at the first error\n"
    ".changes on|off         print \"N rows affected\" after each executed statement\n"
    ".echo on|off            print each statement and command before running it\n"
    ".eqp on|off             print the plan of each query (EXPLAIN) before its rows\n"
    ".headers on|off         print the field names above the rows\n"
    ".help                   this list\n"
    ".mode [MODE]            output mode: list, csv, tabs, line, box or json\n"
    "                        (without MODE: the current one)\n"
    ".nullvalue TEXT         text printed for NULL\n"
    ".param set NAME VALUE   bind a value to :name, or to the N-th ? as ?N;\n"
    "                        VALUE is an SQL literal: 12, -1.5e3, 'text', NULL\n"
    ".param unset NAME       forget one binding\n"
    ".param clear            forget every binding\n"
    ".param list             show the bindings\n"
    ".print TEXT...          print the text\n"
    ".quit                   stop (also .exit)\n"
    ".read FILE              run the statements and commands of FILE\n"
    ".schema [TABLE]         definition of the table, or of every table\n"
    ".separator COL [ROW]    field separator (and row end) of list, csv and tabs\n"
    "                        (\\t, \\n, \\r and \\\\ stand for tab, line feed, CR, \\)\n"
    ".tables                 names of the tables of the database\n"
    ".timer on|off           print the run time of each statement\n";

namespace {

// A nested .read deeper than this is refused (a file that reads itself).
constexpr int kMaxReadDepth = 16;

// A failure of the shell's own checks, reported like an engine error.
class EShellError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Line feeds are not trimmed, only blanks, tabs and CRs; an all-blank text gives an empty view
// into no storage.
std::string_view TrimLeft(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t\r");
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// For example "  x \r" becomes "x"; the result views the caller's text and is not a copy.
std::string_view Trim(std::string_view text) {
  text = TrimLeft(text);
  const size_t end = text.find_last_not_of(" \t\r");
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// The words of a command line; '...' and "..." group blanks into one word.
std::vector<std::string> SplitArguments(std::string_view line) {
  // No escapes inside quotes, and an unclosed quote takes the rest of the line; `.print 'a b' c`
  // gives ".print", "a b", "c", and '' gives an empty word.
  std::vector<std::string> args;
  size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '\'' || line[i] == '"') {
      const char quote = line[i++];
      while (i < line.size() && line[i] != quote) word += line[i++];
      // Step past the closing quote only when there is one.
      if (i < line.size()) ++i;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
        word += line[i++];
    }
    args.push_back(std::move(word));
  }
  return args;
}

// \t, \n, \r and \\ of a separator or NULL text.
std::string Unescape(std::string_view text) {
  // A backslash before any other character keeps just that character ("\x" gives "x"), and a final
  // lone backslash stays as it is.
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      result += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      result += text[i];
    }
  }
  return result;
}

// The comparison ignores case; on an unknown word value is left unchanged and false lets the
// caller print its usage.
bool ParseSwitch(std::string_view word, bool& value) {
  for (const char* on : {"on", "yes", "true", "1"}) {
    if (KivPlatform::AnsiSameText(word, on)) {
      value = true;
      return true;
    }
  }
  for (const char* off : {"off", "no", "false", "0"}) {
    if (KivPlatform::AnsiSameText(word, off)) {
      value = false;
      return true;
    }
  }
  return false;
}

// Line and column (both from 1, columns in characters) of a byte offset of
// a UTF-8 text, as the engine counts positions in a statement.
std::string PositionText(std::string_view text, size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const size_t lineStart = before.rfind('\n');
  const int line = static_cast<int>(std::count(before.begin(), before.end(), '\n')) + 1;
  const std::string_view lastLine =
      lineStart == std::string_view::npos ? before : before.substr(lineStart + 1);
  return "line " + std::to_string(line) + ", column " +
         std::to_string(DisplayWidth(lastLine, true) + 1);
}

// Gives at least four hex digits, e.g. "U+00E9"; 16 bytes hold "U+" and eight digits.
std::string CodePointText(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  return buffer;
}

// Plain to_chars gives the shortest form that reads back to the same double, with a '.' in every
// locale.
std::string FloatText(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string Where(int line, std::string_view label) {
  std::string text = "line " + std::to_string(line);
  if (!label.empty()) {
    text += " of ";
    text += label;
  }
  return text;
}

}  // namespace

// The query and the tables CommandSchema opens both use the in-memory database "MEMORY".
TShell::TShell() {
  query_.SetDatabaseName("MEMORY");
  query_.SetInMemory(true);
}

// Static and touches no shell state; the table object is local and is closed before the call
// returns.
void TShell::CreateGcd() {
  TKivTable gcd;
  DeclareGCD(gcd);
  gcd.Open();
  gcd.Close();
}

// With UTF-8 off the bytes are copied unchanged.
std::string TShell::ToOutput(std::string_view engineText) const {
  return utf8_ ? KivPlatform::AnsiToUtf8(engineText) : std::string(engineText);
}

// statement only decides whether the message gives a line and column; dot-command arguments name
// just the character.
std::string TShell::ToEngine(std::string_view text, bool statement) const {
  if (!utf8_) return std::string(text);
  std::string converted;
  KivPlatform::TUtf8Failure failure;
  if (KivPlatform::Utf8ToAnsi(text, converted, failure)) return converted;
  const std::string position = statement ? " at " + PositionText(text, failure.Offset) : "";
  if (failure.InvalidUtf8) {
    char byte[8];
    // For invalid UTF-8 the failing value is printed as a two-digit hex byte.
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(failure.CodePoint));
    throw EShellError(std::string("Invalid UTF-8 byte ") + byte + position);
  }
  throw EShellError("Character '" + std::string(text.substr(failure.Offset, failure.Length)) +
                    "' (" + CodePointText(failure.CodePoint) + ")" + position +
                    " has no form in the engine's code page (Windows-1250)");
}

// Does not throw: the caller goes on, and only stopped_ (set under Bail) ends the input.
void TShell::Fail(const std::string& where, const std::exception& error) {
  failed_ = true;
  if (Bail) stopped_ = true;
  // The shell's own messages are written in the output encoding already;
  // the engine's are in its code page.
  const bool own = dynamic_cast<const EShellError*>(&error) != nullptr;
  // Flushing stdout first keeps earlier rows ahead of the error when both streams reach the same
  // terminal.
  std::cout.flush();
  std::cerr << "Error: " << where << ": " << (own ? error.what() : ToOutput(error.what()))
            << std::endl;
}

// --- input ----------------------------------------------------------------------------------

void TShell::RunSource(TLineSource& source, std::string_view label) {
  // pending always ends in a line feed, since each line is appended with one.
  std::string pending;  // statement text not yet ended by a ';'
  int pendingLine = 1;  // line of pending's first character
  int lineNo = 0;
  int statementNo = 0;
  std::string line;
  std::vector<TShellStatement> statements;
  const auto runAll = [&] {
    for (const TShellStatement& statement : statements) {
      if (stopped_) break;
      RunStatement(statement, ++statementNo, pendingLine + statement.Line - 1, label);
    }
    statements.clear();
  };

  // The prompt shows whether a statement is still open; the loop ends at the end of input or once
  // stopped_ is set.
  while (!stopped_ && source.ReadLine(line, pending.empty() ? "kivsql> " : "   ...> ")) {
    ++lineNo;
    // Dot commands are seen only between statements; a '.' line inside an unfinished statement is
    // part of its SQL.
    if (pending.empty()) {
      const std::string_view command = TrimLeft(line);
      if (!command.empty() && command.front() == '.') {
        if (Echo) std::cout << line << '\n';
        RunCommand(command, lineNo, label);
        continue;
      }
      pendingLine = lineNo;
    }
    pending += line;
    pending += '\n';
    // No statement can end on a line without a ';'.
    if (line.find(';') != std::string::npos) {
      // The returned count is the number of leading bytes that hold complete statements; runAll
      // must run before pendingLine moves, because it uses the old base.
      const size_t rest = SplitStatements(pending, false, statements);
      runAll();
      // Move the base past the line feeds of the consumed part, so the leftover text keeps the
      // right line number.
      pendingLine += static_cast<int>(
          std::count(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(rest), '\n'));
      pending.erase(0, rest);
    }
    // Leftover blanks or comments alone are dropped, so the next line gets the main prompt and can
    // be a dot command.
    if (OnlyBlanksAndComments(pending)) pending.clear();
  }
  // At the end of input, text with no final ';' is split as final, so an unterminated last
  // statement still runs.
  if (!stopped_ && !pending.empty()) {
    SplitStatements(pending, true, statements);
    runAll();
  }
}

void TShell::RunStatement(const TShellStatement& statement, int number, int line,
                          std::string_view label) {
  if (Echo) std::cout << statement.Text << (statement.Terminated ? ";" : "") << '\n';
  // The timed span covers conversion, the parameter check, execution and printing the rows.
  const auto start = std::chrono::steady_clock::now();
  try {
    // Converted first, because binding keys and the lexer's parameter text are both in the
    // engine's code page.
    const std::string text = ToEngine(statement.Text, true);
    if (const std::string unbound = UnboundParameter(text); !unbound.empty())
      throw EShellError(unbound);
    Execute(text, statement.ReturnsRows);
  } catch (const std::exception& e) {
    // Closing here leaves no half-open result behind after a failure.
    try {
      query_.Close();
    } catch (const std::exception&) {
      // The statement's own failure is the one to report.
    }
    Fail("statement " + std::to_string(number) + " (" + Where(line, label) + ")", e);
    return;
  }
  if (Timer) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "Run Time: real %.6f s\n", elapsed.count());
    std::cout << buffer;
  }
}

// --- running SQL ----------------------------------------------------------------------------

namespace {

// Matches EXPLAIN in any case after leading whitespace, only as a whole word: "EXPLAINX" does not
// match.
bool StartsWithExplain(std::string_view text) {
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  const std::string_view word = text.substr(start, 7);
  return KivPlatform::AnsiSameText(word, "EXPLAIN") &&
         (text.size() == start + 7 || std::isspace(static_cast<unsigned char>(text[start + 7])));
}

}  // namespace

// BindParameters follows every SetText so the parameters of the text just set get their values.
// Under Eqp, a query is first run as "EXPLAIN text" and its plan printed, then the original text
// is set again and run.
void TShell::Execute(const std::string& text, bool returnsRows) {
  query_.Close();
  query_.SQL().SetText(text);
  BindParameters();
  if (returnsRows) {
    // A statement that already starts with EXPLAIN is not explained twice.
    if (Eqp && !StartsWithExplain(text)) {
      const std::string explain = "EXPLAIN " + text;
      query_.SQL().SetText(explain);
      BindParameters();
      query_.Open();
      PrintRows(explain);
      query_.Close();
      query_.SQL().SetText(text);
      BindParameters();
    }
    query_.Open();
    PrintRows(text);
    query_.Close();
  } else {
    query_.ExecuteStatement();
    // The affected-row count is printed only for statements that return no rows.
    if (Changes) std::cout << query_.RowsAffected() << " rows affected\n";
  }
}

// Headings come from the field names, except that a name IsGeneratedColumnName accepts gives way
// to the item as written. For "SELECT a, b+1 FROM t" with fields a and Expr1, the headings are "a"
// and "b+1".
void TShell::PrintRows(std::string_view text) {
  TResultPrinter printer(output_, std::cout);
  const int32_t count = query_.FieldCount();
  // A column the engine named itself shows the item as it was written; the
  // items map to the columns one to one unless the list holds a `*`.
  const std::vector<std::string> written = SelectItemTexts(text);
  // SelectItemTexts returns nothing for `*` lists, so whenever the counts differ the engine's
  // names are used.
  const bool byItem = written.size() == static_cast<size_t>(count);
  std::vector<std::string> names;
  for (int32_t i = 0; i < count; ++i) {
    const std::string name = query_.Field(i).FieldName();
    const bool generated = byItem && IsGeneratedColumnName(name);
    names.push_back(ToOutput(generated ? written[static_cast<size_t>(i)] : name));
  }
  printer.Begin(std::move(names));
  for (query_.First(); !query_.Eof(); query_.Next()) {
    std::vector<TOutputCell> cells(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      const TKivField& field = query_.Field(i);
      TOutputCell& cell = cells[static_cast<size_t>(i)];
      cell.Null = field.IsNull();
      // A NULL cell carries no text; the printer supplies what is shown for it.
      if (cell.Null) continue;
      cell.Text = ToOutput(field.AsString());
      const uint8_t type = field.EngineDataType();
      cell.Numeric = IsNumericType(type);
      // JSON numbers are written with '.' whatever the user's separator.
      if (IsIntegerType(type)) {
        // Integers are written in decimal from AsLargeInt, whatever the field's text looks like.
        cell.JsonLiteral = std::to_string(field.AsLargeInt());
      } else if (cell.Numeric) {
        const double value = field.AsFloat();
        // JSON has no NaN or infinity, so those become null.
        cell.JsonLiteral = std::isfinite(value) ? FloatText(value) : "null";
      } else if (type == bftLogical) {
        cell.JsonLiteral = field.AsBoolean() ? "true" : "false";
      }
    }
    printer.Row(std::move(cells));
  }
  printer.End();
}

// --- parameters -----------------------------------------------------------------------------

namespace {

// The binding key of the n-th (from 1) '?' of a statement.
std::string QuestionKey(int n) {
  // For example QuestionKey(3) gives "?3".
  return "?" + std::to_string(n);
}

// Prefix of the names the query gives the '?' placeholders it rewrites,
// followed by the placeholder's number from 0.
constexpr std::string_view kQuestionParamPrefix = "Kiv_MS_Param";

}  // namespace

// A linear search ignoring case, so ":Name" and ":name" find the same binding.
const TShell::TBinding* TShell::FindBinding(std::string_view key) const {
  for (const TBinding& binding : bindings_)
    if (KivPlatform::AnsiSameText(binding.Key, key)) return &binding;
  return nullptr;
}

// Lexes every statement of the text. Each ':' parameter is keyed ":" plus its name; each '?' token
// is keyed by its number, counted from 1 across the whole text. A lexer exception falls through to
// the empty result, so the run reports the error.
std::string TShell::UnboundParameter(const std::string& text) const {
  try {
    TKivLexer lexer(text, nullptr);
    int questions = 0;
    while (!lexer.EndOfText()) {
      // A false NextStatement yields no tokens; the loop goes on until the end of the text.
      if (!lexer.NextStatement()) continue;
      for (int i = 0; i < lexer.TokenCount(); ++i) {
        const TToken& token = lexer.TokenAt(i);
        std::string key;
        if (token.TokenType == tktParameter) {
          key = ":" + token.Text;
        } else if (token.TokenType == tktString && token.Text == "?") {
          key = QuestionKey(++questions);
        } else {
          continue;
        }
        if (FindBinding(key) == nullptr) {
          return "Parameter " + ToOutput(key) + " at line " + std::to_string(token.Line) +
                 ", column " + std::to_string(token.Column) +
                 " has no value (bind one with .param set " + ToOutput(key) + " VALUE)";
        }
      }
    }
  } catch (const EKivException&) {
  }
  return std::string();
}

// A parameter named with kQuestionParamPrefix followed by a number n takes the binding "?n+1"
// (prefix then 0 gives "?1"); any other takes ":" plus its name. Keeping n below the int maximum
// keeps n + 1 from overflowing.
void TShell::BindParameters() {
  TKivQueryParams& params = query_.Params();
  for (int32_t i = 0; i < params.Count(); ++i) {
    TKivQueryParam& param = params[i];
    std::string key = ":" + param.Name;
    if (param.Name.size() > kQuestionParamPrefix.size() &&
        KivPlatform::AnsiSameText(param.Name.substr(0, kQuestionParamPrefix.size()),
                                  kQuestionParamPrefix)) {
      int n = 0;
      const char* first = param.Name.data() + kQuestionParamPrefix.size();
      const char* last = param.Name.data() + param.Name.size();
      const auto result = std::from_chars(first, last, n);
      if (result.ec == std::errc() && result.ptr == last && n >= 0 &&
          n < std::numeric_limits<int>::max())
        key = QuestionKey(n + 1);
    }
    const TBinding* binding = FindBinding(key);
    if (binding == nullptr) continue;  // UnboundParameter has refused the statement
    switch (binding->Kind) {
      case TBinding::kNull:
        // NULL is bound with type ftUnknown.
        param.SetValue(ftUnknown, TKivPlatformVariant::Null());
        break;
      case TBinding::kInteger:
        // Values that fit 32 bits are bound as Integer, larger ones as LargeInt; for example
        // 3000000000 goes to SetAsLargeInt.
        if (binding->Integer >= std::numeric_limits<int32_t>::min() &&
            binding->Integer <= std::numeric_limits<int32_t>::max()) {
          param.SetAsInteger(static_cast<int32_t>(binding->Integer));
        } else {
          param.SetAsLargeInt(binding->Integer);
        }
        break;
      case TBinding::kFloat:
        param.SetAsFloat(binding->Float);
        break;
      case TBinding::kText:
        param.SetAsString(binding->Text);
        break;
    }
  }
}

// rest is the whole raw command line, so the value keeps its quotes and inner blanks rather than
// the quote grouping of args.
void TShell::CommandParam(const std::vector<std::string>& args, std::string_view rest) {
  static constexpr const char* kUsage = "Usage: .param set NAME VALUE | unset NAME | clear | list";
  if (args.size() < 2) throw EShellError(kUsage);
  const std::string& action = args[1];
  // clear and list take no further word; ".param clear x" ends in the usage error.
  if (action == "clear" && args.size() == 2) {
    bindings_.clear();
    return;
  }
  if (action == "list" && args.size() == 2) {
    for (const TBinding& binding : bindings_)
      std::cout << ToOutput(binding.Key) << " = " << binding.Shown << '\n';
    return;
  }
  // set needs at least NAME and VALUE words; unset takes exactly one name.
  if ((action != "set" || args.size() < 4) && (action != "unset" || args.size() != 3))
    throw EShellError(kUsage);

  const std::string& name = args[2];
  // A name is ':' with at least one more character, or '?' with a decimal N of 1 or more and
  // nothing after it; "?0" and "?x" are refused.
  bool validName = name.size() >= 2 && (name[0] == ':' || name[0] == '?');
  if (validName && name[0] == '?') {
    int n = 0;
    const auto result = std::from_chars(name.data() + 1, name.data() + name.size(), n);
    validName = result.ec == std::errc() && result.ptr == name.data() + name.size() && n >= 1;
  }
  if (!validName)
    throw EShellError("Invalid parameter name '" + name + "': write :name, or ?N for the N-th ?");
  // The key is in the engine's code page, as BindParameters and UnboundParameter compare it.
  const std::string key = ToEngine(name);
  auto found = std::find_if(bindings_.begin(), bindings_.end(), [&](const TBinding& b) {
    return KivPlatform::AnsiSameText(b.Key, key);
  });
  if (action == "unset") {
    if (found == bindings_.end()) throw EShellError("Parameter " + name + " is not bound");
    bindings_.erase(found);
    return;
  }

  // The value: everything after the name, read as an SQL literal.
  std::string_view value = TrimLeft(rest);
  // Skips three words of the raw line; ".param set :n 'a  b'" leaves "'a  b'" with both blanks.
  for (int word = 0; word < 3; ++word) {  // skip ".param", "set", the name
    value = value.substr(std::min(value.size(), value.find_first_of(" \t")));
    value = TrimLeft(value);
  }
  value = Trim(value);
  TBinding binding;
  binding.Key = key;
  // Shown keeps the literal as typed, quotes included.
  binding.Shown = std::string(value);
  const auto invalid = [&] {
    return EShellError("Invalid value '" + std::string(value) +
                       "': give an integer, a number, a quoted text or NULL");
  };
  if (value.empty()) throw invalid();
  if (KivPlatform::AnsiSameText(value, "NULL")) {
    binding.Kind = TBinding::kNull;
  } else if (value.front() == '\'' || value.front() == '"') {
    const char quote = value.front();
    std::string text;
    size_t i = 1;
    bool closed = false;
    while (i < value.size()) {
      if (value[i] == quote) {
        if (i + 1 < value.size() && value[i + 1] == quote) {
          text += quote;
          i += 2;
          continue;
        }
        closed = i + 1 == value.size();
        break;
      }
      text += value[i++];
    }
    if (!closed) throw invalid();
    binding.Kind = TBinding::kText;
    binding.Text = ToEngine(text);
  } else {
    const char* first = value.data();
    const char* last = value.data() + value.size();
    // from_chars does not accept a leading '+', so it is skipped here; a '-' is read by
    // from_chars.
    if (*first == '+') ++first;
    // Any '.', 'e' or 'E' makes the value a float: "1e3" binds 1000.0, while "12" binds the
    // integer 12.
    const bool isFloat =
        std::string_view(first, static_cast<size_t>(last - first)).find_first_of(".eE") !=
        std::string_view::npos;
    std::from_chars_result result{};
    if (isFloat) {
      binding.Kind = TBinding::kFloat;
      result = std::from_chars(first, last, binding.Float);
      // A result that is not finite is reported as out of range, so only finite floats are stored.
      if (result.ec == std::errc() && !std::isfinite(binding.Float))
        result.ec = std::errc::result_out_of_range;
    } else {
      binding.Kind = TBinding::kInteger;
      result = std::from_chars(first, last, binding.Integer);
    }
    if (result.ec == std::errc::result_out_of_range)
      throw EShellError("Value '" + std::string(value) + "' is out of range");
    // Trailing text ("12abc") or a bare "+" leaves the value unread and is refused.
    if (result.ec != std::errc() || result.ptr != last || first == last) throw invalid();
  }
  // Rebinding replaces the binding in place, so .param list keeps the order of first binding.
  if (found != bindings_.end()) {
    *found = std::move(binding);
  } else {
    bindings_.push_back(std::move(binding));
  }
}

// --- dot commands ---------------------------------------------------------------------------

void TShell::RunCommand(std::string_view line, int lineNo, std::string_view label) {
  // The line starts with '.', so args always holds at least the command word.
  const std::vector<std::string> args = SplitArguments(line);
  const std::string& name = args.front();
  // The counts include the command word itself.
  const auto need = [&](size_t minimum, size_t maximum, const char* usage) {
    if (args.size() < minimum || args.size() > maximum)
      throw EShellError(std::string("Usage: ") + usage);
  };
  const auto setSwitch = [&](bool& value, const char* usage) {
    need(2, 2, usage);
    if (!ParseSwitch(args[1], value)) throw EShellError(std::string("Usage: ") + usage);
  };
  try {
    if (name == ".bail") {
      setSwitch(Bail, ".bail on|off");
    } else if (name == ".changes") {
      setSwitch(Changes, ".changes on|off");
    } else if (name == ".echo") {
      setSwitch(Echo, ".echo on|off");
    } else if (name == ".headers" || name == ".header") {
      setSwitch(output_.Headers, ".headers on|off");
    } else if (name == ".eqp") {
      setSwitch(Eqp, ".eqp on|off");
    } else if (name == ".timer") {
      setSwitch(Timer, ".timer on|off");
    } else if (name == ".help") {
      std::cout << kShellCommandHelp;
    } else if (name == ".mode") {
      need(1, 2, ".mode list|csv|tabs|line|box|json");
      if (args.size() == 1) {
        std::cout << "current output mode: " << OutputModeName(output_.Mode) << '\n';
      } else {
        TOutputMode mode{};
        if (!ParseOutputMode(args[1], mode))
          throw EShellError("Unknown mode '" + args[1] +
                            "'; the modes are list, csv, tabs, line, box and json");
        output_.Mode = mode;
        // Choosing list, csv or tabs resets the field separator to that mode's default and the row
        // end to a line feed; the other modes leave both as they are.
        if (mode == TOutputMode::List) output_.Separator = "|";
        if (mode == TOutputMode::Csv) output_.Separator = ",";
        if (mode == TOutputMode::Tabs) output_.Separator = "\t";
        if (mode == TOutputMode::List || mode == TOutputMode::Csv || mode == TOutputMode::Tabs)
          output_.RowSeparator = "\n";
      }
    } else if (name == ".nullvalue") {
      need(2, 2, ".nullvalue TEXT");
      output_.NullValue = Unescape(args[1]);
    } else if (name == ".separator") {
      need(2, 3, ".separator COL [ROW]");
      output_.Separator = Unescape(args[1]);
      if (args.size() == 3) output_.RowSeparator = Unescape(args[2]);
    } else if (name == ".print") {
      // The words are joined with single blanks, so `.print a   b` prints "a b" while quoting
      // keeps the inner blanks.
      std::string text;
      for (size_t i = 1; i < args.size(); ++i) {
        if (i > 1) text += ' ';
        text += args[i];
      }
      std::cout << text << '\n';
    } else if (name == ".param") {
      CommandParam(args, line);
    } else if (name == ".quit" || name == ".exit") {
      need(1, 1, ".quit");
      // stopped_ ends the loop of RunSource at every nesting level of .read.
      stopped_ = true;
    } else if (name == ".read") {
      need(2, 2, ".read FILE");
      CommandRead(args[1]);
    } else if (name == ".schema") {
      need(1, 2, ".schema [TABLE]");
      CommandSchema(args);
    } else if (name == ".tables") {
      need(1, 1, ".tables");
      CommandTables();
    } else {
      throw EShellError("Unknown command '" + name + "'; .help lists the commands");
    }
  } catch (const std::exception& e) {
    Fail(Where(lineNo, label), e);
  }
}

// The main input is depth 0, so files can nest 16 deep before a .read is refused. TLeave lowers
// the depth again on every exit, exceptions included, and errors inside the file name it as their
// source.
void TShell::CommandRead(const std::string& fileName) {
  if (readDepth_ >= kMaxReadDepth)
    throw EShellError(".read nested more than " + std::to_string(kMaxReadDepth) + " deep");
  std::ifstream file(fileName, std::ios::binary);
  if (!file) throw EShellError("Cannot open '" + fileName + "'");
  TStreamLineSource source(file, utf8_);
  ++readDepth_;
  struct TLeave {
    int& depth;
    ~TLeave() { --depth; }
  } leave{readDepth_};
  RunSource(source, fileName);
}

void TShell::CommandTables() {
  // Names are printed in the spelling MemoryTableNames gives them.
  for (const std::string& name : MemoryTableNames()) std::cout << ToOutput(name) << '\n';
}

// The table name is matched ignoring case but printed in its stored spelling; each table gets its
// own TKivTable on "MEMORY".
void TShell::CommandSchema(const std::vector<std::string>& args) {
  std::vector<std::string> names;
  if (args.size() == 2) {
    const std::string wanted = ToEngine(args[1]);
    for (const std::string& name : MemoryTableNames())
      if (KivPlatform::AnsiSameText(name, wanted)) names.push_back(name);
    if (names.empty()) throw EShellError("No table named '" + args[1] + "'");
  } else {
    names = MemoryTableNames();
  }
  for (const std::string& name : names) {
    TKivTable table;
    table.SetDatabaseName("MEMORY");
    table.SetInMemory(true);
    table.SetTableName(name);
    std::cout << ToOutput(TableDefinition(table));
  }
}
