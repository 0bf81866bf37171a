// libFuzzer target: any bytes as a measurement journal, converted end to end
// by TConversion (validation, table fill, reduction, order restore, the
// converted journal, the log and the two-face report) in a private temporary
// folder of this process.
//
// Checked on every input, against a model of the conversion built here from
// the journal's bytes alone:
//  - the run either raises an engine or tool error (EKivException,
//    EKivDatabaseError) and leaves no file beside the journal, or succeeds
//    and leaves exactly the converted journal, the log and the report;
//    another exception type, a temporary file left behind or a missing output
//    is a finding;
//  - on success the converted journal holds exactly the kept lines in
//    journal order: every station's first station line and every target's
//    first observation, copied byte for byte when the target was observed
//    once, otherwise reduced (fields 3 to 6 replaced by numbers, the others
//    those of the first observation, no trailing comma);
//  - every log line is a 72-character separator, a blank line, a station
//    header or a target line of the log's column layout (72 characters when
//    all six readings fit their columns), one target line per reduced target;
//  - the report parses as CSV: the documented header, then one row of 16
//    fields per reduced target, every line ending in CR LF; its flags are
//    letters of "CIDFMWHS" in that order, and a pair in one face (S) has
//    neither 2c nor index error, so none of C, I and W.
// A broken invariant prints what differs and aborts, so libFuzzer keeps the
// input as a crash.
//
// Every input starts from the same state: GCD is dropped after the run, so
// an input allocates and frees the same blocks and its AUTOINC IDs start
// over.
//
// Build (clang only) and run: scripts/fuzz-journal.sh (see its header).
// Without libFuzzer (tests/fuzz) the same LLVMFuzzerTestOneInput replays the
// seeds and the regression inputs of found faults.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Conversion.h"
#include "base/KivExcept.h"
#include "darabol.h"
#include "dataset/KivMain.h"
#include "platform/KivLocale.h"

namespace {

// Longer journals only repeat what shorter ones reach, slower (every kept
// line is one statement).
constexpr size_t kMaxInputSize = 8192;
constexpr int kFieldCount = 14;
const std::string kSeparator(72, '-');
const char* const kQaHeaderLine =
    "station,target,n,hz1,hz2,c2,z1,z2,index,sd1,sd2,dsd,hd1,hd2,dhd,flags";

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "journal_fuzz: invariant broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Removed at exit, with whatever the last input left in it. Never freed:
// the exit handler that removes it runs after static destructors.
const std::string& Folder() {
  static const std::string& folder = *new std::string([] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tvx2t_journal_fuzz.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("journal_fuzz: mkdtemp");
      std::abort();
    }
    std::atexit([] {
      const std::string& f = Folder();
      std::vector<std::string> names;
      if (DIR* dir = ::opendir(f.c_str())) {
        while (dirent* e = ::readdir(dir)) {
          std::string n = e->d_name;
          if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(dir);
      }
      for (const std::string& n : names) ::unlink((f + "/" + n).c_str());
      ::rmdir(f.c_str());
    });
    return pattern;
  }());
  return folder;
}

std::set<std::string> FolderEntries() {
  std::set<std::string> names;
  DIR* dir = ::opendir(Folder().c_str());
  if (dir == nullptr) Fail("private folder vanished");
  while (dirent* e = ::readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.insert(n);
  }
  ::closedir(dir);
  return names;
}

void ClearFolder() {
  for (const std::string& n : FolderEntries()) ::unlink((Folder() + "/" + n).c_str());
}

std::string ReadAll(const std::string& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) Fail("cannot read " + path);
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

void WriteAll(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
    std::perror("journal_fuzz: writing the journal");
    std::abort();
  }
}

// The journal's lines as any reader of it must see them: CR LF, LF and CR
// end a line, a last line without an end counts.
std::vector<std::string> InputLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string current;
  bool open = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(current);
      current.clear();
      open = false;
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      current += c;
      open = true;
    }
  }
  if (open) lines.push_back(current);
  return lines;
}

// An output file's lines; every one must end in CR LF.
std::vector<std::string> OutputLines(const std::string& path) {
  const std::string bytes = ReadAll(path);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) Fail(path + ": a line does not end in CR LF");
    std::string line = bytes.substr(start, end - start);
    if (line.find_first_of("\r\n") != std::string::npos) Fail(path + ": a bare CR or LF");
    lines.push_back(std::move(line));
    start = end + 2;
  }
  return lines;
}

std::vector<std::string> Split14(std::string_view line) {
  LineFields fields;
  SplitFieldsTrim(line, kFieldCount, fields);
  std::vector<std::string> out(kFieldCount + 1);
  for (int f = 1; f <= kFieldCount; ++f) out[static_cast<size_t>(f)] = fields[f];
  return out;
}

struct TKept {
  int position = 0;  // 0-based line of the journal
  int station = 0;
  int32_t kind = 0;
  std::string name;
  std::string line;  // as the conversion stores it: 14 fields, each with a comma
};

struct TExpectedLine {
  const TKept* base = nullptr;
  bool reduced = false;
};

std::vector<TKept> KeptLines(const std::vector<std::string>& input) {
  std::vector<TKept> kept;
  int station = 0;
  bool seenStation = false;
  for (size_t i = 0; i < input.size(); ++i) {
    std::vector<std::string> f = Split14(input[i]);
    if (f[2].empty()) continue;
    TKept k;
    k.position = static_cast<int>(i);
    f[1] = std::to_string(i);
    for (int n = 1; n <= kFieldCount; ++n) k.line += f[static_cast<size_t>(n)] + ",";
    // The run succeeded, so every kind passed its check.
    if (!KivPlatform::ParseInt32(f[14], k.kind)) Fail("a kept line's kind does not parse");
    if (f[14] == "-1") {
      if (seenStation) ++station;
      seenStation = true;
    }
    k.station = station;
    k.name = f[2];
    kept.push_back(std::move(k));
  }
  return kept;
}

bool IsFixed(std::string_view text) {
  // Fixed(x, 8, 4): blanks, an optional minus, digits, '.', four digits.
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && text[i] == '-') ++i;
  const size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits || text.size() - i != 5 || text[i] != '.') return false;
  for (size_t j = i + 1; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return false;
  return true;
}

// "<a> <b> <c>": three Fixed(., 8, 4) numbers after `lead` blanks, the
// first ones separated by one blank. A number takes 8 characters with its
// padding, more only when it needs them (then unpadded). Gives the
// characters used (0 when it does not match) and sets `wide` when a number
// needed more than 8.
size_t MatchReadings(std::string_view text, size_t lead, bool& wide) {
  size_t i = 0;
  for (int n = 0; n < 3; ++n) {
    const size_t blanks = n == 0 ? lead : 1;
    for (size_t b = 0; b < blanks; ++b, ++i)
      if (i >= text.size() || text[i] != ' ') return 0;
    size_t end = i;
    while (end < text.size() && text[end] == ' ') ++end;
    while (end < text.size() && text[end] != ' ') ++end;
    const std::string_view number = text.substr(i, end - i);
    if (number.size() < 8 || !IsFixed(number)) return 0;
    if (number.size() > 8) {
      if (number[0] == ' ') return 0;
      wide = true;
    }
    i = end;
  }
  return i;
}

std::string Pad16(std::string_view name) {
  std::string out(name.substr(0, 16));
  out.resize(16, ' ');
  return out;
}

void CheckConvertedJournal(const std::vector<TKept>& kept, int stationCount,
                           std::vector<const TKept*>& reducedTargets) {
  // What the conversion keeps, per station: its first station line, and per
  // target name (first appearance order) the first observation.
  std::map<int, TExpectedLine> expected;
  for (int k = 0; k < stationCount; ++k) {
    for (const TKept& line : kept) {
      if (line.station == k && line.kind == -1) {
        expected[line.position] = {&line, false};
        break;
      }
    }
    std::vector<std::string> order;
    std::map<std::string, std::vector<const TKept*>> byName;
    for (const TKept& line : kept) {
      if (line.station != k || line.kind != -2) continue;
      auto& group = byName[line.name];
      if (group.empty()) order.push_back(line.name);
      group.push_back(&line);
    }
    for (const std::string& name : order) {
      const auto& group = byName[name];
      expected[group.front()->position] = {group.front(), group.size() > 1};
      if (group.size() > 1) reducedTargets.push_back(group.front());
    }
  }

  const std::string path = Folder() + "/_j.tvx";
  const std::vector<std::string> out = OutputLines(path);
  if (out.size() != expected.size())
    Fail("converted journal has " + std::to_string(out.size()) + " lines, expected " +
         std::to_string(expected.size()));
  size_t i = 0;
  for (const auto& [position, want] : expected) {
    const std::string& got = out[i++];
    if (!want.reduced) {
      if (got != want.base->line)
        Fail("line " + std::to_string(i) + " should be the journal's line " +
             std::to_string(position + 1) + " as kept: '" + want.base->line + "', is '" + got +
             "'");
      continue;
    }
    // The line's own fields, untrimmed: 1, 2 and 7 to 14 are the first
    // observation's, 3 to 6 numbers (with the blanks of their width) or
    // empty, and no comma after field 14.
    std::vector<std::string> raw(1);
    for (char c : got) {
      if (c == ',')
        raw.emplace_back();
      else
        raw.back() += c;
    }
    const std::vector<std::string> b = Split14(want.base->line);
    bool same = raw.size() == kFieldCount;
    for (int f = 1; same && f <= kFieldCount; ++f) {
      const std::string& v = raw[static_cast<size_t>(f - 1)];
      if (f >= 3 && f <= 6) {
        const std::string trimmed = v.substr(
            v.find_first_not_of(' ') == std::string::npos ? v.size() : v.find_first_not_of(' '));
        same = v.empty() || IsDecimalNumberText(trimmed);
      } else {
        same = v == b[static_cast<size_t>(f)];
      }
    }
    if (!same)
      Fail("reduced line " + std::to_string(i) + " '" + got + "' does not keep the fields of '" +
           want.base->line + "'");
  }
}

void CheckLog(const std::vector<TKept>& kept, int stationCount,
              const std::vector<const TKept*>& reducedTargets) {
  const std::vector<std::string> log = OutputLines(Folder() + "/_j.log.txt");
  // Station headings, in station order, each followed by its targets.
  size_t i = 0;
  size_t target = 0;
  for (int k = 0; k < stationCount; ++k) {
    if (k > 0) {
      if (i + 1 >= log.size() || log[i] != kSeparator || !log[i + 1].empty())
        Fail("log: no separator and blank line before station " + std::to_string(k));
      i += 2;
    }
    std::string stationName;
    for (const TKept& line : kept) {
      if (line.station == k && line.kind == -1) {
        stationName = line.name;
        break;
      }
    }
    const std::string header =
        Pad16(stationName) + "                     Hz                           Zi";
    if (i + 1 >= log.size() || log[i] != header || log[i + 1] != kSeparator)
      Fail("log: station " + std::to_string(k) + " header is not '" + header + "'");
    i += 2;
    for (; target < reducedTargets.size() && reducedTargets[target]->station == k; ++target, ++i) {
      if (i >= log.size()) Fail("log: target line missing");
      const std::string& line = log[i];
      if (line.compare(0, 16, Pad16(reducedTargets[target]->name)) != 0)
        Fail("log: target line '" + line + "' does not start with its name");
      const std::string_view rest = std::string_view(line).substr(16);
      constexpr std::string_view kMissingHz = " 123.1234 123.1234 123.1234";
      bool wide = false;
      const bool hzMissing = rest.substr(0, kMissingHz.size()) == kMissingHz;
      const size_t hz = hzMissing ? kMissingHz.size() : MatchReadings(rest, 1, wide);
      if (hz == 0) Fail("log: Hz part of '" + line + "' is malformed");
      const std::string_view zi = rest.substr(hz);
      if (!zi.empty() && MatchReadings(zi, 3, wide) != zi.size())
        Fail("log: Zi part of '" + line + "' is malformed");
      if (!hzMissing && !zi.empty() && !wide && line.size() != 72)
        Fail("log: complete target line is " + std::to_string(line.size()) + " characters");
    }
  }
  if (target != reducedTargets.size()) Fail("log: reduced targets out of station order");
  if (i != log.size()) Fail("log: " + std::to_string(log.size() - i) + " lines too many");
}

// The report's records by the CSV rules: fields split at commas outside
// quotes, "" inside quotes is one quote.
std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          fields.back() += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        fields.back() += c;
      }
    } else if (c == '"' && fields.back().empty()) {
      quoted = true;
    } else if (c == '"') {
      Fail("report: a quote inside an unquoted field: " + line);
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  if (quoted) Fail("report: an unterminated quote: " + line);
  return fields;
}

void CheckReport(const std::vector<const TKept*>& reducedTargets) {
  const std::vector<std::string> csv = OutputLines(Folder() + "/_j.qa.csv");
  if (csv.empty() || csv[0] != kQaHeaderLine) Fail("report: header missing or wrong");
  if (csv.size() != reducedTargets.size() + 1)
    Fail("report: " + std::to_string(csv.size() - 1) + " rows for " +
         std::to_string(reducedTargets.size()) + " reduced targets");
  for (size_t r = 0; r < reducedTargets.size(); ++r) {
    const std::vector<std::string> fields = CsvFields(csv[r + 1]);
    if (fields.size() != 16) Fail("report: row with " + std::to_string(fields.size()) + " fields");
    if (fields[1] != reducedTargets[r]->name)
      Fail("report: row " + std::to_string(r + 1) + " names '" + fields[1] + "', expected '" +
           reducedTargets[r]->name + "'");
    const std::string& flags = fields[15];
    constexpr std::string_view kFlagOrder = "CIDFMWHS";
    size_t next = 0;
    for (char c : flags) {
      const size_t at = kFlagOrder.find(c, next);
      if (at == std::string_view::npos)
        Fail("report: row " + std::to_string(r + 1) + " flags '" + flags + "' out of order");
      next = at + 1;
    }
    if (flags.find('S') != std::string::npos && (!fields[5].empty() || !fields[8].empty() ||
                                                 flags.find_first_of("CIW") != std::string::npos))
      Fail("report: row " + std::to_string(r + 1) +
           " in one face has 2c, index or C/I/W: " + csv[r + 1]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputSize) return -1;  // not added to the corpus
  ClearFolder();
  const std::string journal = Folder() + "/j.tvx";
  WriteAll(journal, data, size);

  bool converted = false;
  std::string error;
  {
    TConversion conversion;
    conversion.ChooseJournal(journal);
    conversion.QaEnabled = true;
    conversion.Clock = [] { return std::string("00:00:00"); };
    try {
      conversion.Run();
      converted = true;
    } catch (const EKivException& e) {
      error = e.what();
    } catch (const EKivDatabaseError& e) {
      error = e.what();
    } catch (const std::exception& e) {
      Fail(std::string("foreign exception from the run: ") + e.what());
    }
  }
  {
    // Dropped so that every input starts from an empty database; failing
    // here means the run left GCD in use.
    TKivTable gcd;
    DeclareGCD(gcd);
    try {
      if (gcd.Exists()) gcd.DeleteTable();
    } catch (const std::exception& e) {
      Fail(std::string("GCD cannot be dropped after the run: ") + e.what());
    }
  }

  // JOURNAL_FUZZ_ECHO set in the environment: how each input ended.
  static const bool echo = std::getenv("JOURNAL_FUZZ_ECHO") != nullptr;
  if (echo) std::fprintf(stderr, "journal_fuzz: %s\n", converted ? "converted" : error.c_str());

  const std::set<std::string> entries = FolderEntries();
  const std::set<std::string> wanted =
      converted ? std::set<std::string>{"j.tvx", "_j.tvx", "_j.log.txt", "_j.qa.csv"}
                : std::set<std::string>{"j.tvx"};
  if (entries != wanted) {
    std::string list;
    for (const std::string& e : entries) list += " " + e;
    Fail(std::string(converted ? "after a conversion" : "after the error '" + error + "'") +
         " the folder holds:" + list);
  }
  if (!converted) return 0;

  const std::vector<TKept> kept =
      KeptLines(InputLines(std::string_view(reinterpret_cast<const char*>(data), size)));
  int stationCount = 1;
  for (const TKept& k : kept) stationCount = std::max(stationCount, k.station + 1);
  std::vector<const TKept*> reducedTargets;
  CheckConvertedJournal(kept, stationCount, reducedTargets);
  CheckLog(kept, stationCount, reducedTargets);
  CheckReport(reducedTargets);
  return 0;
}
