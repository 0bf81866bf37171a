// How the shell prints a result set: one printer per result, in one of the
// output modes. Texts reach the printer already in the output encoding.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

enum class TOutputMode { List, Csv, Tabs, Line, Box, Json };

// The mode's name as `.mode` takes it; ParseOutputMode answers false for an
// unknown name.
std::string_view OutputModeName(TOutputMode mode);
bool ParseOutputMode(std::string_view name, TOutputMode& mode);

struct TOutputSettings {
  TOutputMode Mode = TOutputMode::List;
  bool Headers = true;              // list, csv, tabs and box
  std::string Separator = "|";      // between fields: list, csv, tabs
  std::string RowSeparator = "\n";  // after each row: list, csv, tabs
  std::string NullValue;            // NULL in every mode but json
  // Output is UTF-8: box mode draws with box-drawing characters and counts
  // widths in characters; otherwise in ASCII and bytes.
  bool Utf8 = true;
};

struct TOutputCell {
  std::string Text;  // the value as the engine shows it
  bool Null = false;
  bool Numeric = false;  // right-aligned in box mode
  // A JSON literal (number, true, false) for the value; empty: a JSON string.
  std::string JsonLiteral;
};

// Prints one result. Rows stream out as they come, except in box mode, which
// needs every width first and prints at End. Not copyable; the stream is a
// link that must outlive the printer.
class TResultPrinter {
 public:
  TResultPrinter(const TOutputSettings& settings, std::ostream& out);
  TResultPrinter(const TResultPrinter&) = delete;
  TResultPrinter& operator=(const TResultPrinter&) = delete;

  void Begin(std::vector<std::string> names);
  // REQUIRES: cells.size() equals the number of names.
  void Row(std::vector<TOutputCell> cells);
  void End();

 private:
  void PrintSeparated(const std::vector<std::string>& fields);
  std::string CsvField(const std::string& text) const;
  void PrintBox();

  const TOutputSettings& settings_;  // not owned
  std::ostream& out_;                // not owned
  std::vector<std::string> names_;
  std::vector<std::vector<TOutputCell>> rows_;  // box mode only
  size_t rowCount_ = 0;
};

// Text helpers shared with the rest of the shell.
std::string JsonString(std::string_view text);
// Characters of the text: UTF-8 code points when utf8, else bytes.
size_t DisplayWidth(std::string_view text, bool utf8);
