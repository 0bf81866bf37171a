// The whole two-face conversion on generated journals of 1 000, 10 000 and
// 50 000 lines (read, fill GCD, reduce, reorder, write both files), and the
// very statement sequence that run sends, replayed on SQLite in memory one
// text at a time (prepared, stepped through, finalized), for comparison.
// Peak heap of the tool is the highest number of live bytes from operator new
// during the run, counted by the replacement allocation functions below;
// SQLite's is its own memory high-water mark (it does not use operator new).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "Conversion.h"

namespace {

// Bytes currently held through operator new, counted as malloc_usable_size of each block, so
// allocator slack is included; gPeakBytes keeps the highest value reached since it was last reset.
std::atomic<int64_t> gLiveBytes{0};
std::atomic<int64_t> gPeakBytes{0};

void NoteAllocation(void* p) {
  if (!p) return;
  // fetch_add returns the count from before the addition, so the block's size is added again to
  // get the new live total.
  int64_t live = gLiveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                 static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = gPeakBytes.load();
  // On failure compare_exchange_weak reloads peak, so the loop ends once the stored peak is at
  // least live; this keeps the peak from going down when threads race.
  while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live)) {
  }
}

void* CountedAlloc(std::size_t size) {
  // A zero-byte request becomes one byte so that operator new still returns a distinct non-null
  // pointer; if malloc fails, bad_alloc is thrown as the language requires.
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  NoteAllocation(p);
  return p;
}

void CountedFree(void* p) {
  if (!p) return;
  // Subtracts the usable size of the same block that NoteAllocation added, so every allocation and
  // its release cancel out.
  gLiveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace

// Plain and array new, and sized and unsized delete, all go through the counters; the size
// argument of sized delete is ignored because the counter reads malloc_usable_size.
void* operator new(std::size_t size) {
  return CountedAlloc(size);
}
void* operator new[](std::size_t size) {
  return CountedAlloc(size);
}
void operator delete(void* p) noexcept {
  CountedFree(p);
}
void operator delete[](void* p) noexcept {
  CountedFree(p);
}
void operator delete(void* p, std::size_t) noexcept {
  CountedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  CountedFree(p);
}

namespace {

namespace fs = std::filesystem;

// Truncates rather than rounds at each step; for example, 90.5 gives d = 90, rest = 30.0, m = 30,
// s = 0, written as "90.3000".
std::string Dms(double deg) {
  while (deg >= 360) deg -= 360;
  int d = static_cast<int>(deg);
  double rest = (deg - d) * 60;
  int m = static_cast<int>(rest);
  int s = static_cast<int>((rest - m) * 60);
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%d.%02d%02d", d, m, s);
  return buffer;
}

// A journal of exactly `lines` lines: stations of one station line, eight
// targets in two faces and one target seen once.
fs::path MakeJournal(const fs::path& dir, int lines) {
  // For example, gen1000.tvx in the scratch directory.
  fs::path file = dir / ("gen" + std::to_string(lines) + ".tvx");
  std::ofstream out(file, std::ios::binary);
  int written = 0;
  int station = 0;
  // Lines past the requested count are dropped, so the last station may be cut short: at 18 lines
  // per station, 1 000 lines are 55 full stations plus the station line and nine target lines of
  // the 56th.
  auto put = [&](const std::string& line) {
    if (written < lines) {
      out << line << "\r\n";
      ++written;
    }
  };
  while (written < lines) {
    ++station;
    put("0,S" + std::to_string(station) + ",,,,,1.550,,,,,,,-1");
    for (int face = 0; face < 2; ++face) {
      for (int t = 0; t < 8; ++t) {
        // The second face reads each target 180.0011 degrees further round, and its zenith mirrors
        // the first about 360 (88.5 + 271.5).
        double hz = t * 41.3 + station * 0.7 + face * 180.0011;
        double zi = face == 0 ? 88.5 + t * 0.2 : 271.5 - t * 0.2;
        // The distances differ between faces only in the third decimal: target 0 gives 100.120 on
        // face 0 and 100.121 on face 1.
        put("0,T" + std::to_string(station) + "_" + std::to_string(t) + "," + Dms(hz) + "," +
            Dms(zi) + "," + std::to_string(100 + t) + ".12" + std::to_string(face) + "," +
            std::to_string(99 + t) + ".98" + std::to_string(face) + ",1.600,,,,,,,-2");
      }
    }
    // This target is written once per station, after both faces, so it never gets a pair.
    put("0,K" + std::to_string(station) + ",12.3456,90.1020,40.000,39.990,1.300,,,,,,,-2");
  }
  return file;
}

struct TScratch {
  TScratch() {
    std::string pattern = (fs::temp_directory_path() / "tvx2t_bench_XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, which is why it gets the string's writable buffer.
    path = ::mkdtemp(pattern.data());
  }
  ~TScratch() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when the removal fails.
    fs::remove_all(path, ec);
  }
  fs::path path;
};

TScratch& Scratch() {
  // A single directory, created on first use, is shared by every size and removed at program exit.
  static TScratch scratch;
  return scratch;
}

int64_t MaxRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is the process's peak in KiB and never falls, so each benchmark reports at least the
  // value of the ones before it.
  return usage.ru_maxrss;
}

// The statement texts of one conversion of a journal of that size.
std::map<int, std::vector<std::string>>& Recorded() {
  // The map is filled by BM_ToolConversion and read by BM_SqliteSameStatements, keyed by line
  // count.
  static std::map<int, std::vector<std::string>> recorded;
  return recorded;
}

void BM_ToolConversion(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  fs::path journal = MakeJournal(Scratch().path, lines);
  TConversion conversion;
  conversion.ChooseJournal(journal.string());
  std::vector<std::string> statements;
  conversion.OnStatement = [&](const std::string& s) { statements.push_back(s); };
  int64_t peak = 0;
  for (auto _ : state) {
    statements.clear();
    // Resetting the peak to the current live count makes the later difference measure only the
    // growth during this Run.
    gPeakBytes.store(gLiveBytes.load());
    const int64_t before = gLiveBytes.load();
    conversion.Run();
    peak = std::max(peak, gPeakBytes.load() - before);
  }
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.counters["max_rss_MiB"] = static_cast<double>(MaxRssKiB()) / 1024.0;
  state.counters["statements"] = static_cast<double>(statements.size());
  // Keeps the texts of the last iteration for the SQLite replay of the same size.
  Recorded()[lines] = statements;
}

// Double-quoted literals become single-quoted ones for SQLite.
std::string ToSqlite(const std::string& text) {
  // Inside a literal, a doubled double quote becomes one double quote and a single quote is
  // doubled; for example "it's" gives 'it''s' and "a""b" gives 'a"b'. An unterminated literal
  // still gets a closing quote.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '"') {
      out += c;
      continue;
    }
    out += '\'';
    for (++i; i < text.size(); ++i) {
      if (text[i] == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          out += '"';
          ++i;
          continue;
        }
        break;
      }
      if (text[i] == '\'') out += '\'';
      out += text[i];
    }
    out += '\'';
  }
  return out;
}

void BM_SqliteSameStatements(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  // Runs only after BM_ToolConversion of this size has stored its texts.
  if (Recorded().count(lines) == 0) {
    state.SkipWithError("the tool's run of this size did not record its statements");
    return;
  }
  std::vector<std::string> statements;
  // The quote rewriting happens once, outside the timed loop.
  for (const auto& s : Recorded()[lines]) statements.push_back(ToSqlite(s));
  int64_t peak = 0;
  for (auto _ : state) {
    // The high-water mark is reset to the current usage, so the high-water value minus before is
    // the growth during this iteration.
    const int64_t before = sqlite3_memory_used();
    sqlite3_memory_highwater(1);
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
                 "create table gcd (id integer primary key autoincrement, sor varchar(255), "
                 "psz varchar(20), hz double, zi double, tv double, tf double, kod integer, "
                 "ap integer, sorrend integer)",
                 nullptr, nullptr, nullptr);
    sqlite3_int64 rows = 0;
    for (const std::string& text : statements) {
      sqlite3_stmt* stmt = nullptr;
      // Length -1 reads up to the terminating zero, and with a null tail only the first statement
      // of each text is compiled. On a failure the benchmark stops with SQLite's message.
      if (sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
      }
      while (sqlite3_step(stmt) == SQLITE_ROW) ++rows;
      sqlite3_finalize(stmt);
    }
    benchmark::DoNotOptimize(rows);
    // Argument 0 reads the mark without resetting it.
    peak = std::max<int64_t>(peak, sqlite3_memory_highwater(0) - before);
    sqlite3_close(db);
  }
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.counters["statements"] = static_cast<double>(statements.size());
}

}  // namespace

// Each size runs once. Registration order puts every tool run before the SQLite runs, which need
// its recorded texts.
BENCHMARK(BM_ToolConversion)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteSameStatements)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
