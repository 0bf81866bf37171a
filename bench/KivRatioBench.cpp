// The engine beside SQLite in memory, in one program and one run, so that
// every figure is a ratio measured on the same machine at the same moment:
//
//  1. the whole conversion (TConversion) on generated journals of 1 000,
//     10 000 and 50 000 lines, and the very statement texts that run sent
//     (captured through OnStatement) executed by sqlite3_exec one by one:
//     once read from a file as they go, holding nothing else, and once by a
//     program that also holds the working lists the conversion keeps (read
//     back from the engine run, in the same TTextLines form), as a program
//     converting journals on SQLite would;
//  2. the tool's INSERT text, 100 000 statements, each executed on its own;
//  3. SELECT * with an equality on the integer field KOD over 100 000 rows
//     clustered on KOD (as the conversion fills GCD), SQLite without index;
//  4. a full scan with a filter on a field whose values are spread over the
//     table (no block of rows can be passed over);
//  5. the allocations of per-row work: a scan and a materialised result over
//     10 000 and 100 000 rows, and the difference per row (must be 0).
//
// Each measurement runs in a child process of its own, so peak resident
// memory (the child's maxrss) is that workload's alone, and each is repeated
// (best time kept: the machine is shared). Usage: kiv_ratio_bench [repeats]
// [largest journal] [only]; defaults 3 and 50000.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Conversion.h"
#include "KivBenchJournal.h"
#include "base/KivMemoryManager.h"
#include "dataset/KivMain.h"
#include "platform/KivLocale.h"
#include "support/KivAllocationCounter.h"

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

double MiB(uint64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

double SecondsSince(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

// What a child reports: its time and a count that both sides must agree on.
struct TChildReport {
  double Seconds = -1;
  long Rows = 0;
  // The data store's own peak: the engine memory manager's blocks, or
  // SQLite's heap high-water mark (what the process holds besides them, as
  // the conversion's lists, is in the child's peak resident memory).
  double StorePeakMiB = 0;
};

struct TRun {
  double Seconds = -1;  // best of the repeats
  double PeakMiB = 0;   // peak resident memory of that child
  long Rows = 0;
  double StorePeakMiB = 0;
};

// Runs work in a child process; its time, count and peak resident memory.
TRun InChild(const std::function<TChildReport()>& work) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(3);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) std::exit(3);
  if (pid == 0) {
    close(fds[0]);
    TChildReport report;
    try {
      report = work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child failed: %s\n", e.what());
      _exit(4);
    }
    if (write(fds[1], &report, sizeof report) != static_cast<ssize_t>(sizeof report)) _exit(5);
    _exit(0);
  }
  close(fds[1]);
  TChildReport report;
  const bool got = read(fds[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a measurement failed (status %d)\n", status);
    std::exit(1);
  }
  return TRun{report.Seconds, static_cast<double>(usage.ru_maxrss) / 1024.0, report.Rows,
              report.StorePeakMiB};
}

TRun Best(int repeats, const std::function<TChildReport()>& work) {
  TRun best;
  for (int r = 0; r < repeats; ++r) {
    TRun run = InChild(work);
    if (best.Seconds < 0 || run.Seconds < best.Seconds) best = run;
  }
  return best;
}

// --- SQLite helpers --------------------------------------------------------------------

int ReadRow(void* rows, int columns, char** values, char** /*names*/) {
  size_t bytes = 0;
  for (int i = 0; i < columns; ++i)
    if (values[i] != nullptr) bytes += std::strlen(values[i]);
  asm volatile("" : : "r"(bytes));
  ++*static_cast<long*>(rows);
  return 0;
}

void Exec(sqlite3* db, const std::string& text, long* rows) {
  char* error = nullptr;
  if (sqlite3_exec(db, text.c_str(), ReadRow, rows, &error) != SQLITE_OK) {
    std::fprintf(stderr, "SQLite: %s\n%s\n", error ? error : "?", text.c_str());
    std::exit(1);
  }
}

sqlite3* OpenSqlite() {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::exit(1);
  long none = 0;
  Exec(db, kivbench::kSqliteGcd, &none);
  return db;
}

// --- engine helpers ---------------------------------------------------------------------

void CreateGcd() {
  TKivTable gcd;
  DeclareGCD(gcd);
  gcd.Open();
  gcd.Close();
}

// Runs a SELECT and steps through its rows, reading every field of every
// row as text unless only the engine's own work is counted.
long ReadQuery(TKivQuery& q, const std::string& text, bool readValues = true) {
  q.Close();
  q.SQL().Clear();
  q.SQL().Add(text);
  q.Open();
  long rows = 0;
  size_t bytes = 0;
  for (q.First(); !q.Eof(); q.Next()) {
    if (readValues)
      for (int32_t f = 0; f < q.FieldCount(); ++f) bytes += q.Field(f).AsString().size();
    ++rows;
  }
  asm volatile("" : : "r"(bytes));
  q.Close();
  return rows;
}

void Execute(TKivQuery& q, const std::string& text) {
  q.SQL().Clear();
  q.SQL().Add(text);
  q.ExecuteStatement();
}

// --- 1. the conversion ---------------------------------------------------------------

// The conversion's working lists, in the order of TConversion's members.
constexpr const char* kListNames[] = {"M_GCD1", "M_GCD2", "M_GCD3", "M_GCD4", "M_GCD5", "M_GCDLOG"};

fs::path ListFile(const fs::path& dir, int lines, const char* name) {
  return dir / (std::string(name) + "_" + std::to_string(lines) + ".txt");
}

void WriteLists(const TConversion& conversion, const fs::path& dir, int lines) {
  const TTextLines* lists[] = {&conversion.M_GCD1, &conversion.M_GCD2, &conversion.M_GCD3,
                               &conversion.M_GCD4, &conversion.M_GCD5, &conversion.M_GCDLOG};
  for (size_t i = 0; i < std::size(lists); ++i)
    WriteTextLinesAtomically(ListFile(dir, lines, kListNames[i]).string(), *lists[i]);
}

// The lists as the conversion holds them: M_GCD2 shares the bytes of the
// M_GCD1 lines it repeats (all but its station breaks), as the run builds
// it.
std::vector<TTextLines> ReadLists(const fs::path& dir, int lines) {
  std::vector<TTextLines> lists;
  for (const char* name : kListNames)
    lists.push_back(ReadTextLines(ListFile(dir, lines, name).string()));
  TTextLines& journal = lists[0];
  TTextLines kept = TTextLines::SharingBlocksOf(journal);
  size_t next = 0;
  for (std::string_view line : lists[1]) {
    if (line != "<<V>>")
      while (next < journal.size() && journal[next] != line) ++next;
    if (line != "<<V>>" && next < journal.size())
      kept.AppendShared(journal, next++);
    else
      kept.push_back(line);
  }
  lists[1] = std::move(kept);
  return lists;
}

void CompareConversion(const fs::path& dir, int lines, int repeats) {
  const fs::path journal = kivbench::MakeJournal(dir, lines);
  const fs::path statements = dir / ("statements" + std::to_string(lines) + ".sql");
  const fs::path forSqlite = dir / ("sqlite" + std::to_string(lines) + ".sql");
  const TRun tool = Best(repeats, [&] {
    FILE* out = std::fopen(statements.c_str(), "wb");
    if (out == nullptr) std::exit(3);
    TConversion conversion;
    conversion.ChooseJournal(journal.string());
    long count = 0;
    conversion.OnStatement = [&](const std::string& s) {
      std::fwrite(s.data(), 1, s.size(), out);
      std::fputc('\n', out);
      ++count;
    };
    const auto start = TClock::now();
    conversion.Run();
    const double seconds = SecondsSince(start);
    std::fclose(out);
    WriteLists(conversion, dir, lines);
    // SQLite's spelling of the texts, made outside both timings.
    std::ifstream raw(statements, std::ios::binary);
    std::ofstream converted(forSqlite, std::ios::binary);
    for (std::string text; std::getline(raw, text);) converted << kivbench::ToSqlite(text) << '\n';
    return TChildReport{seconds, count, MiB(TKivMemoryManager::Instance().PeakBytes())};
  });
  auto replay = [&](bool holdLists) {
    return [&, holdLists] {
      std::vector<TTextLines> lists;
      if (holdLists) lists = ReadLists(dir, lines);
      std::ifstream in(forSqlite, std::ios::binary);
      sqlite3* db = OpenSqlite();
      std::string text;
      long rows = 0;
      long count = 0;
      const auto start = TClock::now();
      while (std::getline(in, text)) {
        Exec(db, text, &rows);
        ++count;
      }
      const double seconds = SecondsSince(start);
      const double heap = MiB(static_cast<uint64_t>(sqlite3_memory_highwater(0)));
      sqlite3_close(db);
      return TChildReport{seconds, count, heap};
    };
  };
  const TRun sqlite = Best(repeats, replay(false));
  // The lists change the memory, not the statements' time: one run.
  const TRun withLists = Best(1, replay(true));
  if (tool.Rows != sqlite.Rows) {
    std::fprintf(stderr, "statement counts differ: %ld and %ld\n", tool.Rows, sqlite.Rows);
    std::exit(1);
  }
  std::printf("conversion %6d lines %7ld stmts  engine %8.3f s %6.1f MiB   SQLite %8.3f s %6.1f MiB"
              "   time ratio %7.3f  (SQLite/engine %6.1fx)  memory ratio %5.2f\n",
              lines, tool.Rows, tool.Seconds, tool.PeakMiB, sqlite.Seconds, sqlite.PeakMiB,
              tool.Seconds / sqlite.Seconds, sqlite.Seconds / tool.Seconds,
              tool.PeakMiB / sqlite.PeakMiB);
  std::printf(
      "           store peak: engine blocks %6.1f MiB, SQLite heap %6.1f MiB (ratio %5.2f)\n",
      tool.StorePeakMiB, sqlite.StorePeakMiB, tool.StorePeakMiB / sqlite.StorePeakMiB);
  std::printf(
      "           SQLite also holding the conversion's lists: %6.1f MiB (engine memory ratio "
      "%5.2f)\n",
      withLists.PeakMiB, tool.PeakMiB / withLists.PeakMiB);
}

// --- 2.-4. engine steps ---------------------------------------------------------------

constexpr int kRows = 100000;
constexpr int kRowsPerStation = 50;
constexpr int kTargetsPerStation = 25;
constexpr int kStations = kRows / kRowsPerStation;

// The tool's insert statement for row i, its literals in `quote` (the tool
// writes '"', SQLite reads '\''); HZ spreads over 0..360 in no order of the
// rows, KOD grows with the row (one station every 50 rows). Each side makes
// its texts as it runs them, so neither holds all of them in memory.
std::string ToolInsert(int i, char quote) {
  const int station = i / kRowsPerStation;
  const int within = i % kRowsPerStation;
  const bool stationLine = within == 0;
  const std::string name = stationLine ? "S" + std::to_string(station)
                                       : "P" + std::to_string(within % kTargetsPerStation);
  char hz[32];
  std::snprintf(hz, sizeof hz, "%d.%04d", (i * 7919) % 360, (i * 31) % 10000);
  const std::string line = std::to_string(i) + "," + name + "," + hz +
                           ",89.5959,105.321,105.287,,,,,,,," + (stationLine ? "-1" : "-2") + ",";
  const std::string q(1, quote);
  return "insert into gcd (sor,psz,hz,zi,tf,tv,ap,kod) values (" + q + line + q + "," + q + name +
         q + "," +
         (stationLine ? "null,null,null,null" : std::string(hz) + ",89.5959,105.321,105.287") +
         "," + (stationLine ? "-1" : "-2") + "," + std::to_string(station) + ")";
}

void FillEngine(TKivQuery& q) {
  for (int i = 0; i < kRows; ++i) Execute(q, ToolInsert(i, '"'));
}

void FillSqlite(sqlite3* db) {
  long rows = 0;
  for (int i = 0; i < kRows; ++i) Exec(db, ToolInsert(i, '\''), &rows);
}

constexpr int kEqualitySelects = 200;
std::vector<std::string> EqualitySelects() {
  std::vector<std::string> texts;
  for (int s = 0; s < kEqualitySelects; ++s)
    texts.push_back("select * from gcd where kod=" +
                    std::to_string((s * 7907) % kStations));
  return texts;
}

constexpr int kScans = 20;
std::vector<std::string> FilterScans() {
  std::vector<std::string> texts;
  for (int s = 0; s < kScans; ++s)
    texts.push_back("select sor, hz from gcd where hz >= " + std::to_string(s * 17) +
                    " and hz < " + std::to_string(s * 17 + 9));
  return texts;
}

void Print(const char* what, const TRun& engine, const TRun& sqlite) {
  if (engine.Rows != sqlite.Rows) {
    std::fprintf(stderr, "%s: different results: engine %ld rows, SQLite %ld rows\n", what,
                 engine.Rows, sqlite.Rows);
    std::exit(1);
  }
  std::printf(
      "%-58s engine %8.4f s %6.1f MiB   SQLite %8.4f s %6.1f MiB   ratio %7.3f  (SQLite/engine "
      "%6.1fx)  memory ratio %5.2f\n",
      what, engine.Seconds, engine.PeakMiB, sqlite.Seconds, sqlite.PeakMiB,
      engine.Seconds / sqlite.Seconds, sqlite.Seconds / engine.Seconds,
      engine.PeakMiB / sqlite.PeakMiB);
}

void CompareSteps(int repeats) {
  TRun engine = Best(repeats, [&] {
    CreateGcd();
    TKivQuery q;
    q.SetInMemory(true);
    const auto start = TClock::now();
    FillEngine(q);
    return TChildReport{SecondsSince(start), kRows};
  });
  TRun sqlite = Best(repeats, [&] {
    sqlite3* db = OpenSqlite();
    const auto start = TClock::now();
    FillSqlite(db);
    const double seconds = SecondsSince(start);
    sqlite3_close(db);
    return TChildReport{seconds, kRows};
  });
  Print("100000 tool INSERT texts, one statement each", engine, sqlite);

  auto selectsOn = [&](const std::vector<std::string>& selects) {
    return std::make_pair(
        [selects] {
          CreateGcd();
          TKivQuery q;
          q.SetInMemory(true);
          FillEngine(q);
          long rows = 0;
          const auto start = TClock::now();
          for (const std::string& text : selects) rows += ReadQuery(q, text);
          return TChildReport{SecondsSince(start), rows};
        },
        [selects] {
          sqlite3* db = OpenSqlite();
          FillSqlite(db);
          long rows = 0;
          const auto start = TClock::now();
          for (const std::string& text : selects) Exec(db, text, &rows);
          const double seconds = SecondsSince(start);
          sqlite3_close(db);
          return TChildReport{seconds, rows};
        });
  };
  auto equality = selectsOn(EqualitySelects());
  engine = Best(repeats, equality.first);
  sqlite = Best(repeats, equality.second);
  Print("200 SELECT * WHERE kod=K over 100000 rows clustered on KOD", engine, sqlite);

  auto scans = selectsOn(FilterScans());
  engine = Best(repeats, scans.first);
  sqlite = Best(repeats, scans.second);
  Print("20 full scans WHERE hz >= a AND hz < b over 100000 rows", engine, sqlite);
}

// --- 5. allocations of per-row work ---------------------------------------------------

uint64_t Allocations() {
  return KivGlobalNewCalls() + TKivMemoryManager::Instance().AllocationCount();
}

// Allocations of one statement over a table of `rows` rows.
struct TCounts {
  uint64_t Scan = 0;      // a scan whose filter no row passes
  uint64_t Equality = 0;  // an equality on KOD (one station's rows)
  uint64_t Result = 0;    // a filter every row passes, the result read to its end
};

TCounts CountAllocations(int rows) {
  CreateGcd();
  TKivQuery q;
  q.SetInMemory(true);
  for (int i = 0; i < rows; ++i) Execute(q, ToolInsert(i, '"'));
  auto count = [&](const std::string& text) {
    ReadQuery(q, text, false);  // warm: first-use structures of the query component
    const uint64_t before = Allocations();
    ReadQuery(q, text, false);
    return Allocations() - before;
  };
  TCounts counts;
  counts.Scan = count("select sor from gcd where hz < -1");
  counts.Equality = count("select * from gcd where kod=7");
  counts.Result = count("select sor from gcd where hz >= 0 or hz is null");
  Execute(q, "delete from gcd");
  return counts;
}

bool ShowAllocations() {
  const TCounts small = CountAllocations(kRows / 10);
  const TCounts large = CountAllocations(kRows);
  const double extraRows = kRows - kRows / 10;
  auto perRow = [&](uint64_t a, uint64_t b) {
    return (static_cast<double>(b) - static_cast<double>(a)) / extraRows;
  };
  std::printf("allocations of a statement over 10000 / 100000 rows, and per added row:\n");
  std::printf("  scan, no row passes         %8llu %8llu   %.4f per row\n",
              static_cast<unsigned long long>(small.Scan),
              static_cast<unsigned long long>(large.Scan), perRow(small.Scan, large.Scan));
  std::printf("  equality on KOD (50 rows)   %8llu %8llu   %.4f per row\n",
              static_cast<unsigned long long>(small.Equality),
              static_cast<unsigned long long>(large.Equality),
              perRow(small.Equality, large.Equality));
  std::printf("  every row in the result     %8llu %8llu   %.4f per row\n",
              static_cast<unsigned long long>(small.Result),
              static_cast<unsigned long long>(large.Result), perRow(small.Result, large.Result));
  // The result table grows its slot array geometrically: a handful of
  // growth steps, not one per row.
  // A few allocations more or less per statement (lists sized by the table)
  // are not per-row work; one per thousand rows would be.
  const bool scanFree = perRow(small.Scan, large.Scan) < 0.001 &&
                        perRow(small.Equality, large.Equality) < 0.001;
  const bool resultFree = perRow(small.Result, large.Result) < 0.001;
  if (!scanFree || !resultFree) std::printf("  FAIL: per-row work allocates\n");
  return scanFree && resultFree;
}

}  // namespace

int main(int argc, char** argv) {
  KivPlatform::SetDecimalSeparator('.');
  // As the converter runs; the SQLite children inherit the same policy.
  UseConversionMemoryPolicy();
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int largest = argc > 2 ? std::atoi(argv[2]) : 50000;
  std::string pattern = (fs::temp_directory_path() / "kiv_ratio_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 3;
  const fs::path dir = pattern;

  // A third argument "only": the largest journal alone, no engine steps
  // (the 50 000-line SQLite run takes minutes; it may be repeated less).
  const bool onlyLargest = argc > 3 && std::string(argv[3]) == "only";
  for (int lines : {1000, 10000, 50000})
    if (lines <= largest && (!onlyLargest || lines == largest))
      CompareConversion(dir, lines, repeats);
  bool allocationFree = true;
  if (!onlyLargest) {
    CompareSteps(repeats);
    allocationFree = ShowAllocations();
  }

  std::error_code ec;
  fs::remove_all(dir, ec);
  return allocationFree ? 0 : 1;
}
