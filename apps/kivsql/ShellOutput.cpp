/*
 * Formats one result set in one of six output modes. Begin takes the column names and prints a
 * header row or the opening bracket. Row formats each row at once, except in box mode, where it
 * only buffers. End closes the json array or, in box mode, draws the whole table, since column
 * widths need every row. Helpers map mode names, escape JSON strings and count widths in code
 * points or bytes.
 */
#include "ShellOutput.h"

#include <algorithm>
#include <array>
#include <ostream>
#include <utility>

namespace {

// OutputModeName and ParseOutputMode both search this table. A mode that has no entry here gets
// the name "list" and cannot be parsed.
constexpr std::array<std::pair<std::string_view, TOutputMode>, 6> kModes = {{
    {"list", TOutputMode::List},
    {"csv", TOutputMode::Csv},
    {"tabs", TOutputMode::Tabs},
    {"line", TOutputMode::Line},
    {"box", TOutputMode::Box},
    {"json", TOutputMode::Json},
}};

// Box drawing, by position: the three corners or joints of a rule line
// (left, middle, right) and its horizontal stroke, then the vertical stroke.
struct TBoxGlyphs {
  std::string_view top[3];
  std::string_view middle[3];
  std::string_view bottom[3];
  std::string_view horizontal;
  std::string_view vertical;
};
constexpr TBoxGlyphs kUnicodeBox = {{"┌", "┬", "┐"}, {"├", "┼", "┤"}, {"└", "┴", "┘"}, "─", "│"};
// ASCII has no distinct corners or joints, so every position is '+'.
constexpr TBoxGlyphs kAsciiBox = {{"+", "+", "+"}, {"+", "+", "+"}, {"+", "+", "+"}, "-", "|"};

std::string Repeat(std::string_view piece, size_t count) {
  std::string result;
  result.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) result += piece;
  return result;
}

}  // namespace

std::string_view OutputModeName(TOutputMode mode) {
  for (const auto& [name, value] : kModes)
    if (value == mode) return name;
  return "list";
}

bool ParseOutputMode(std::string_view name, TOutputMode& mode) {
  for (const auto& [known, value] : kModes) {
    if (known == name) {
      mode = value;
      return true;
    }
  }
  return false;
}

std::string JsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string result = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        result += "\\\"";
        break;
      case '\\':
        result += "\\\\";
        break;
      case '\n':
        result += "\\n";
        break;
      case '\r':
        result += "\\r";
        break;
      case '\t':
        result += "\\t";
        break;
      case '\b':
        result += "\\b";
        break;
      case '\f':
        result += "\\f";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          result += "\\u00";
          result += kHex[byte >> 4];
          result += kHex[byte & 0x0F];
        } else {
          result += c;
        }
    }
  }
  result += '"';
  return result;
}

size_t DisplayWidth(std::string_view text, bool utf8) {
  if (!utf8) return text.size();
  // Continuation bytes belong to the character before them.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // Counts the bytes whose top two bits are not 10. "café" is five bytes but counts as 4,
    // because the second byte of é is a continuation.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

TResultPrinter::TResultPrinter(const TOutputSettings& settings, std::ostream& out)
    : settings_(settings), out_(out) {}

std::string TResultPrinter::CsvField(const std::string& text) const {
  // Quoting is needed for a double quote, CR, LF or the separator. An empty separator is not
  // searched for, since find("") would match every text.
  const bool quote =
      text.find_first_of("\"\r\n") != std::string::npos ||
      (!settings_.Separator.empty() && text.find(settings_.Separator) != std::string::npos);
  if (!quote) return text;
  std::string result = "\"";
  for (const char c : text) {
    // Each inner quote is doubled, so a"b becomes "a""b".
    if (c == '"') result += '"';
    result += c;
  }
  result += '"';
  return result;
}

void TResultPrinter::PrintSeparated(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += settings_.Separator;
    // Only csv quotes; list and tabs write fields unchanged. Begin also sends the header names
    // through here, so a csv header holding the separator is quoted too.
    line += settings_.Mode == TOutputMode::Csv ? CsvField(fields[i]) : fields[i];
  }
  line += settings_.RowSeparator;
  out_ << line;
}

void TResultPrinter::Begin(std::vector<std::string> names) {
  names_ = std::move(names);
  // rowCount_ restarts for each result, because line and json modes use it to tell the first row
  // from the later ones.
  rowCount_ = 0;
  switch (settings_.Mode) {
    case TOutputMode::List:
    case TOutputMode::Csv:
    case TOutputMode::Tabs:
      // Line mode repeats the names in every record and box mode draws its header at End, so
      // neither prints anything here.
      if (settings_.Headers) PrintSeparated(names_);
      break;
    case TOutputMode::Json:
      out_ << '[';
      break;
    case TOutputMode::Line:
    case TOutputMode::Box:
      break;
  }
}

void TResultPrinter::Row(std::vector<TOutputCell> cells) {
  switch (settings_.Mode) {
    case TOutputMode::List:
    case TOutputMode::Csv:
    case TOutputMode::Tabs: {
      std::vector<std::string> fields;
      fields.reserve(cells.size());
      for (TOutputCell& cell : cells)
        fields.push_back(cell.Null ? settings_.NullValue : std::move(cell.Text));
      // A NULL is never quoted, so it stays apart from an empty text.
      if (settings_.Mode == TOutputMode::Csv) {
        std::string line;
        for (size_t i = 0; i < fields.size(); ++i) {
          if (i > 0) line += settings_.Separator;
          line += cells[i].Null ? fields[i] : CsvField(fields[i]);
        }
        out_ << line << settings_.RowSeparator;
      } else {
        PrintSeparated(fields);
      }
      break;
    }
    case TOutputMode::Line: {
      size_t width = 0;
      for (const std::string& name : names_)
        width = std::max(width, DisplayWidth(name, settings_.Utf8));
      // A blank line separates each record from the one before it.
      std::string text = rowCount_ > 0 ? "\n" : "";
      for (size_t i = 0; i < cells.size(); ++i) {
        text += std::string(width - DisplayWidth(names_[i], settings_.Utf8), ' ');
        text += names_[i];
        text += " = ";
        text += cells[i].Null ? settings_.NullValue : cells[i].Text;
        text += '\n';
      }
      out_ << text;
      break;
    }
    case TOutputMode::Json: {
      // Each object after the first is preceded by a comma and a line break, so the array prints
      // one object per line.
      std::string text = rowCount_ > 0 ? ",\n{" : "{";
      for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) text += ',';
        text += JsonString(names_[i]);
        text += ':';
        if (cells[i].Null) {
          text += "null";
        } else if (!cells[i].JsonLiteral.empty()) {
          text += cells[i].JsonLiteral;
        } else {
          text += JsonString(cells[i].Text);
        }
      }
      text += '}';
      out_ << text;
      break;
    }
    case TOutputMode::Box:
      rows_.push_back(std::move(cells));
      break;
  }
  ++rowCount_;
}

void TResultPrinter::End() {
  // Clearing rows_ leaves the printer ready for another Begin.
  if (settings_.Mode == TOutputMode::Json) out_ << "]\n";
  if (settings_.Mode == TOutputMode::Box) PrintBox();
  rows_.clear();
}

void TResultPrinter::PrintBox() {
  const TBoxGlyphs& glyphs = settings_.Utf8 ? kUnicodeBox : kAsciiBox;
  const bool utf8 = settings_.Utf8;
  // A line break or tab inside a value would break the frame: each control
  // character shows as a blank.
  for (std::vector<TOutputCell>& row : rows_) {
    for (TOutputCell& cell : row) {
      // NULL cells take NullValue before widths are measured, so it is sized and padded like any
      // other text.
      if (cell.Null) cell.Text = settings_.NullValue;
      for (char& c : cell.Text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
  }
  // A column is as wide as its widest cell, counting the header only when headers are shown.
  // Header "n" with cells "10" and "7" gives width 2.
  std::vector<size_t> widths(names_.size(), 0);
  for (size_t i = 0; i < names_.size(); ++i) {
    if (settings_.Headers) widths[i] = DisplayWidth(names_[i], utf8);
    for (const std::vector<TOutputCell>& row : rows_)
      widths[i] = std::max(widths[i], DisplayWidth(row[i].Text, utf8));
  }
  const auto rule = [&](const std::string_view(&joints)[3]) {
    std::string text(joints[0]);
    for (size_t i = 0; i < widths.size(); ++i) {
      if (i > 0) text += joints[1];
      // The stroke is the width plus two, matching the blank that line writes on each side of a
      // value.
      text += Repeat(glyphs.horizontal, widths[i] + 2);
    }
    text += joints[2];
    text += '\n';
    return text;
  };
  const auto line = [&](const std::vector<std::string>& texts, const std::vector<bool>& right) {
    std::string text;
    for (size_t i = 0; i < widths.size(); ++i) {
      text += glyphs.vertical;
      text += ' ';
      // Numeric cells that are not NULL take their padding on the left, so they are right-aligned;
      // all others are padded on the right.
      const std::string padding(widths[i] - DisplayWidth(texts[i], utf8), ' ');
      if (right[i]) text += padding;
      text += texts[i];
      if (!right[i]) text += padding;
      text += ' ';
    }
    text += glyphs.vertical;
    text += '\n';
    return text;
  };

  std::string text = rule(glyphs.top);
  if (settings_.Headers) {
    text += line(names_, std::vector<bool>(names_.size(), false));
    // The middle rule appears only when headers are shown and at least one row follows them.
    if (!rows_.empty()) text += rule(glyphs.middle);
  }
  // texts and right are reused for every row instead of being built anew.
  std::vector<std::string> texts(names_.size());
  std::vector<bool> right(names_.size());
  for (const std::vector<TOutputCell>& row : rows_) {
    for (size_t i = 0; i < row.size(); ++i) {
      texts[i] = row[i].Text;
      right[i] = row[i].Numeric && !row[i].Null;
    }
    text += line(texts, right);
  }
  text += rule(glyphs.bottom);
  out_ << text;
}
