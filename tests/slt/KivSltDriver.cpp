// Runs files of SQL logic records through the engine, the way the shell
// runs SQL (a query component on the in-memory database), and reports per
// file how many records passed, failed and were skipped.
//
//   kiv_slt [--strict] [--show N] [--engine NAME] [--optional-dir DIR] PATH...
//
// A PATH that is a folder stands for its *.test files in name order.
// --optional-dir DIR: DIR's *.test files, or, when DIR does not exist, a
// message and exit status 77 (which CTest reports as skipped).
// --strict: exit status 1 when any record failed (our own files).
// --show N: print the first N failures of each file with their lines.
// --engine NAME: the name skipif/onlyif lines test (default "kiv").
//
// A record counts as passed only when it ran and its outcome matched; one
// the driver cannot run (a parse failure, an unknown record, an unknown
// type letter, an engine failure) counts as failed. Every file starts on an
// empty database: the tables of the previous file are dropped.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "KivSltMd5.h"
#include "dataset/KivMain.h"
#include "storage/KivLocalEngine.h"

namespace {

struct TCounts {
  int Passed = 0;
  int Failed = 0;
  int Skipped = 0;
};

struct TOptions {
  // The name records test with skipif/onlyif.
  std::string Engine = "kiv";
  bool Strict = false;
  int Show = 0;
};

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

std::string TrimRight(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  return text;
}

void DropMemoryTables() {
  std::vector<std::string> names;
  if (TKivDatabaseData* database = TKivDatabaseList::Instance().MemoryDatabase())
    database->GetTableNames(names);
  for (const std::string& name : names) {
    TKivTable table;
    table.SetDatabaseName("MEMORY");
    table.SetInMemory(true);
    table.SetTableName(name);
    table.DeleteTable();
  }
}

// Leading integer of a text as a number engine would read it ("12abc" is
// 12, "abc" is 0).
long long LeadingInteger(const std::string& text) {
  return std::strtoll(text.c_str(), nullptr, 10);
}

// One value as the record format prints it for the column's type letter;
// false for a letter the format does not know.
bool FormatValue(const TKivField& field, char type, std::string& out) {
  if (field.IsNull()) {
    out = "NULL";
    return type == 'I' || type == 'R' || type == 'T';
  }
  const uint8_t base = field.EngineDataType();
  const bool integer = base >= 5 && base <= 11;
  const bool numeric = integer || (base >= 12 && base <= 14) || base == 22 || base == 21;
  char buffer[64];
  switch (type) {
    case 'I':
      if (integer || base == 21) {
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(field.AsLargeInt()));
      } else if (numeric) {
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(field.AsFloat()));
      } else {
        std::snprintf(buffer, sizeof buffer, "%lld", LeadingInteger(field.AsString()));
      }
      out = buffer;
      return true;
    case 'R': {
      const double value =
          numeric ? field.AsFloat() : std::strtod(field.AsString().c_str(), nullptr);
      std::snprintf(buffer, sizeof buffer, "%.3f", value);
      out = buffer;
      return true;
    }
    case 'T': {
      out = field.AsString();
      if (out.empty()) {
        out = "(empty)";
        return true;
      }
      // Control and non-ASCII bytes print as '@', as the format's printer does.
      for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7e) c = '@';
      }
      return true;
    }
    default:
      return false;
  }
}

class TFileRun {
 public:
  TFileRun(const std::string& path, const TOptions& options) : path_(path), options_(options) {
    query_.SetDatabaseName("MEMORY");
    query_.SetInMemory(true);
  }

  TCounts Run() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
      std::cerr << path_ << ": cannot be read\n";
      ++counts_.Failed;
      return counts_;
    }
    std::string line;
    while (std::getline(in, line)) lines_.push_back(TrimRight(line));
    DropMemoryTables();
    RunRecords();
    try {
      query_.Close();
      DropMemoryTables();
    } catch (const std::exception& e) {
      std::cerr << path_ << ": clean-up failed: " << e.what() << '\n';
    }
    return counts_;
  }

 private:
  void Fail(size_t line, const std::string& why) {
    ++counts_.Failed;
    if (shown_ < options_.Show) {
      ++shown_;
      std::cout << "  " << path_ << ":" << line + 1 << ": " << why << '\n';
    }
  }

  // Lines from `at` up to a blank line or, when `stopAtDashes`, a "----".
  std::string ReadBlock(size_t& at, bool stopAtDashes) {
    std::string text;
    while (at < lines_.size() && !lines_[at].empty() && !(stopAtDashes && lines_[at] == "----")) {
      if (!text.empty()) text += '\n';
      text += lines_[at++];
    }
    return text;
  }

  void RunRecords() {
    size_t at = 0;
    bool skip = false;
    bool halted = false;
    while (at < lines_.size()) {
      const std::string& line = lines_[at];
      if (line.empty() || line[0] == '#') {
        ++at;
        continue;
      }
      const std::vector<std::string> words = Words(line);
      const size_t start = at++;
      if (words[0] == "skipif" || words[0] == "onlyif") {
        const bool ours = words.size() > 1 && words[1] == options_.Engine;
        if ((words[0] == "skipif") == ours) skip = true;
        continue;
      }
      if (words[0] == "halt") {
        // Records after a halt are counted, as skipped, so a report shows them.
        if (!skip) halted = true;
        skip = false;
        continue;
      }
      if (words[0] == "hash-threshold") {
        skip = false;
        continue;
      }
      skip = skip || halted;
      if (words[0] == "statement") {
        const std::string sql = ReadBlock(at, false);
        if (skip) {
          ++counts_.Skipped;
        } else if (words.size() < 2 || (words[1] != "ok" && words[1] != "error")) {
          Fail(start, "unknown statement record: " + line);
        } else {
          RunStatement(start, sql, words[1] == "ok");
        }
      } else if (words[0] == "query") {
        const std::string sql = ReadBlock(at, true);
        std::vector<std::string> expected;
        if (at < lines_.size() && lines_[at] == "----") {
          ++at;
          while (at < lines_.size() && !lines_[at].empty()) expected.push_back(lines_[at++]);
        }
        if (skip) {
          ++counts_.Skipped;
        } else if (words.size() < 2) {
          Fail(start, "query record without types");
        } else {
          RunQuery(start, sql, words[1], words.size() > 2 ? words[2] : "nosort", expected);
        }
      } else {
        ReadBlock(at, false);
        if (skip) {
          ++counts_.Skipped;
        } else {
          Fail(start, "unknown record: " + line);
        }
      }
      skip = false;
    }
  }

  void RunStatement(size_t line, const std::string& sql, bool mustSucceed) {
    std::string failure;
    try {
      query_.Close();
      query_.SQL().SetText(sql);
      query_.ExecuteStatement();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    if (mustSucceed && !failure.empty()) {
      Fail(line, "statement failed: " + failure);
    } else if (!mustSucceed && failure.empty()) {
      Fail(line, "statement succeeded but an error was expected");
    } else {
      ++counts_.Passed;
    }
  }

  void RunQuery(size_t line, const std::string& sql, const std::string& types,
                const std::string& sort, const std::vector<std::string>& expected) {
    if (sort != "nosort" && sort != "rowsort" && sort != "valuesort") {
      Fail(line, "unknown sort mode " + sort);
      return;
    }
    if (types.find_first_not_of("ITR") != std::string::npos) {
      Fail(line, "unknown column type in " + types);
      return;
    }
    std::vector<std::vector<std::string>> rows;
    try {
      query_.Close();
      query_.SQL().SetText(sql);
      query_.Open();
      if (query_.FieldCount() != static_cast<int32_t>(types.size())) {
        Fail(line, "query gives " + std::to_string(query_.FieldCount()) + " columns, expected " +
                       std::to_string(types.size()));
        query_.Close();
        return;
      }
      for (query_.First(); !query_.Eof(); query_.Next()) {
        std::vector<std::string> row;
        for (int32_t i = 0; i < query_.FieldCount(); ++i) {
          std::string text;
          if (!FormatValue(query_.Field(i), types[static_cast<size_t>(i)], text)) {
            Fail(line, std::string("unknown column type ") + types[static_cast<size_t>(i)]);
            query_.Close();
            return;
          }
          row.push_back(std::move(text));
        }
        rows.push_back(std::move(row));
      }
      query_.Close();
    } catch (const std::exception& e) {
      Fail(line, std::string("query failed: ") + e.what());
      return;
    }
    if (sort == "rowsort") std::sort(rows.begin(), rows.end());
    std::vector<std::string> values;
    for (auto& row : rows)
      for (auto& value : row) values.push_back(std::move(value));
    if (sort == "valuesort") std::sort(values.begin(), values.end());

    // A result hashed in the file: "N values hashing to MD5".
    if (expected.size() == 1) {
      const std::vector<std::string> words = Words(expected[0]);
      if (words.size() == 5 && words[1] == "values" && words[2] == "hashing" && words[3] == "to") {
        std::string all;
        for (const std::string& value : values) all += value + '\n';
        const std::string got =
            std::to_string(values.size()) + " values hashing to " + KivSltMd5Hex(all);
        if (got == expected[0]) {
          ++counts_.Passed;
        } else {
          Fail(line, "got " + got + ", expected " + expected[0]);
        }
        return;
      }
    }
    if (values == expected) {
      ++counts_.Passed;
      return;
    }
    std::string got;
    for (size_t i = 0; i < values.size() && i < 8; ++i) got += (i ? " " : "") + values[i];
    std::string want;
    for (size_t i = 0; i < expected.size() && i < 8; ++i) want += (i ? " " : "") + expected[i];
    Fail(line, "got [" + got + (values.size() > 8 ? " ..." : "") + "], expected [" + want +
                   (expected.size() > 8 ? " ..." : "") + "]");
  }

  std::string path_;
  const TOptions& options_;
  std::vector<std::string> lines_;
  TKivQuery query_;
  TCounts counts_;
  int shown_ = 0;
};

void AddFolder(const std::filesystem::path& folder, std::vector<std::string>& files) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".test")
      found.push_back(entry.path().string());
  std::sort(found.begin(), found.end());
  files.insert(files.end(), found.begin(), found.end());
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--strict") {
      options.Strict = true;
    } else if (arg == "--engine" && i + 1 < argc) {
      options.Engine = argv[++i];
    } else if (arg == "--show" && i + 1 < argc) {
      options.Show = std::atoi(argv[++i]);
    } else if (arg == "--optional-dir" && i + 1 < argc) {
      const std::filesystem::path folder = argv[++i];
      if (!std::filesystem::is_directory(folder)) {
        std::cout << "skipped: no folder " << folder.string() << '\n';
        return 77;
      }
      AddFolder(folder, files);
    } else if (arg == "--optional-file" && i + 1 < argc) {
      const std::filesystem::path file = argv[++i];
      if (!std::filesystem::is_regular_file(file)) {
        std::cout << "skipped: no file " << file.string() << '\n';
        return 77;
      }
      files.push_back(file.string());
    } else if (std::filesystem::is_directory(arg)) {
      AddFolder(arg, files);
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::cerr
        << "usage: kiv_slt [--strict] [--show N] [--engine NAME] [--optional-dir DIR]\n"
           "               [--optional-file FILE] PATH...\n";
    return 2;
  }
  TCounts total;
  for (const std::string& file : files) {
    TFileRun run(file, options);
    const TCounts counts = run.Run();
    std::cout << file << ": " << counts.Passed + counts.Failed + counts.Skipped << " records, "
              << counts.Passed << " passed, " << counts.Failed << " failed, " << counts.Skipped
              << " skipped" << std::endl;
    total.Passed += counts.Passed;
    total.Failed += counts.Failed;
    total.Skipped += counts.Skipped;
  }
  std::cout << "total: " << total.Passed << " passed, " << total.Failed << " failed, "
            << total.Skipped << " skipped" << std::endl;
  return options.Strict && total.Failed > 0 ? 1 : 0;
}
