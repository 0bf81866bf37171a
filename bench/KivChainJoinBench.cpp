// Joins of many small tables on the engine beside SQLite in memory, in one
// program and one run: a chain of N tables of 10 rows (N = 4 .. 64), every
// table joined to the next by one equality, one constant condition on the
// chain's head, the tables and the conditions in a shuffled order:
//
//   SELECT x29, x31, x51, x55 FROM t51, t29, t31, t55
//    WHERE a51 = b31 AND a29 = 6 AND a29 = b51 AND b55 = a31
//
// Only the query is timed (with reading every field of every row); filling
// the tables is not. Both sides must return the same rows. After the
// table of Google Benchmark the program prints the engine's time as a
// ratio to SQLite's for each N.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dataset/KivMain.h"

namespace {

constexpr int kTableCounts[] = {4, 8, 12, 16, 20, 32, 48, 64};

// A fixed sequence, so every run and both engines see the same statements.
struct TLcg {
  uint32_t state;
  uint32_t Next(uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  }
};

template <typename T>
void Shuffle(std::vector<T>& items, TLcg& rng) {
  for (size_t i = items.size(); i > 1; --i)
    std::swap(items[i - 1], items[rng.Next(static_cast<uint32_t>(i))]);
}

struct TChain {
  std::vector<std::string> Statements;  // CREATE and INSERT
  std::string Query;
};

// Table k of the chain is t<k+1>; a(k) = b(k+1) joins it to the next. Every
// column a and b holds 1..10 once, except the head's a, where 6 stands
// twice: the chain yields two rows.
TChain MakeChain(int n) {
  TLcg rng{static_cast<uint32_t>(n) * 7919u};
  TChain chain;
  for (int k = 1; k <= n; ++k) {
    const std::string t = std::to_string(k);
    chain.Statements.push_back("create table t" + t + " (a" + t + " integer, b" + t +
                               " integer, x" + t + " varchar(20))");
    std::vector<int> a{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::vector<int> b = a;
    Shuffle(a, rng);
    Shuffle(b, rng);
    if (k == 1)
      for (int& v : a)
        if (v == 7) v = 6;
    for (int r = 0; r < 10; ++r)
      chain.Statements.push_back("insert into t" + t + " values (" + std::to_string(a[r]) + ", " +
                                 std::to_string(b[r]) + ", 'table t" + t + " row " +
                                 std::to_string(r + 1) + "')");
  }
  std::vector<std::string> from;
  std::vector<std::string> where;
  for (int k = 1; k <= n; ++k) from.push_back("t" + std::to_string(k));
  for (int k = 1; k < n; ++k)
    where.push_back("a" + std::to_string(k) + " = b" + std::to_string(k + 1));
  where.push_back("a1 = 6");
  Shuffle(from, rng);
  Shuffle(where, rng);
  std::string query = "SELECT x1, x" + std::to_string(n / 2) + ", x" + std::to_string(n) + " FROM ";
  for (size_t i = 0; i < from.size(); ++i) query += (i > 0 ? ", " : "") + from[i];
  query += " WHERE ";
  for (size_t i = 0; i < where.size(); ++i) query += (i > 0 ? " AND " : "") + where[i];
  chain.Query = query;
  return chain;
}

// --- SQLite ------------------------------------------------------------------------------

int CollectRow(void* out, int columns, char** values, char** /*names*/) {
  auto& text = *static_cast<std::string*>(out);
  for (int i = 0; i < columns; ++i) {
    text += values[i] != nullptr ? values[i] : "NULL";
    text += i + 1 < columns ? "|" : "\n";
  }
  return 0;
}

void Exec(sqlite3* db, const std::string& text, std::string* rows) {
  char* error = nullptr;
  if (sqlite3_exec(db, text.c_str(), rows != nullptr ? CollectRow : nullptr, rows, &error) !=
      SQLITE_OK) {
    std::fprintf(stderr, "SQLite: %s\n%s\n", error != nullptr ? error : "?", text.c_str());
    std::exit(1);
  }
}

// --- the engine ---------------------------------------------------------------------------

void Execute(TKivQuery& q, const std::string& text) {
  q.Close();
  q.SQL().Clear();
  q.SQL().Add(text);
  q.ExecuteStatement();
}

std::string RunOnEngine(TKivQuery& q, const std::string& query) {
  q.Close();
  q.SQL().Clear();
  q.SQL().Add(query);
  q.Open();
  std::string text;
  for (q.First(); !q.Eof(); q.Next())
    for (int32_t f = 0; f < q.FieldCount(); ++f) {
      text += q.Field(f).IsNull() ? "NULL" : q.Field(f).AsString();
      text += f + 1 < q.FieldCount() ? "|" : "\n";
    }
  q.Close();
  return text;
}

// The rows as sorted lines: without ORDER BY the two may order them apart.
std::string Sorted(const std::string& rows) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; at < rows.size(); at = end + 1) {
    end = rows.find('\n', at);
    lines.push_back(rows.substr(at, end - at));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Rows of each side per table count, to check they agree.
std::map<int, std::string>& Answers(bool engine) {
  static std::map<int, std::string> onEngine;
  static std::map<int, std::string> onSqlite;
  return engine ? onEngine : onSqlite;
}

void BM_ChainEngine(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const TChain chain = MakeChain(n);
  TKivQuery q;
  q.SetInMemory(true);
  for (const std::string& s : chain.Statements) Execute(q, s);
  std::string rows;
  for (auto _ : state) {
    rows = RunOnEngine(q, chain.Query);
    benchmark::DoNotOptimize(rows);
  }
  Answers(true)[n] = rows;
  for (int k = 1; k <= n; ++k) Execute(q, "drop table t" + std::to_string(k));
}

void BM_ChainSqlite(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const TChain chain = MakeChain(n);
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::exit(1);
  Exec(db, "begin", nullptr);
  for (const std::string& s : chain.Statements) Exec(db, s, nullptr);
  Exec(db, "commit", nullptr);
  // The engine keeps the parsed statement of a text it has run (its
  // statement cache); SQLite keeps its prepared statement likewise.
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, chain.Query.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    std::exit(1);
  std::string rows;
  for (auto _ : state) {
    rows.clear();
    sqlite3_reset(statement);
    const int columns = sqlite3_column_count(statement);
    while (sqlite3_step(statement) == SQLITE_ROW)
      for (int i = 0; i < columns; ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        rows += text != nullptr ? text : "NULL";
        rows += i + 1 < columns ? "|" : "\n";
      }
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(statement);
  Answers(false)[n] = rows;
  sqlite3_close(db);
}

// Keeps the mean time per iteration of every run, by name, for the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        seconds_[run.benchmark_name()] = {
            run.real_accumulated_time / static_cast<double>(run.iterations),
            run.cpu_accumulated_time / static_cast<double>(run.iterations)};
    ConsoleReporter::ReportRuns(runs);
  }
  // Wall and CPU seconds per iteration; negative when the run is missing.
  std::pair<double, double> Seconds(const std::string& name) const {
    const auto it = seconds_.find(name);
    return it == seconds_.end() ? std::pair<double, double>{-1, -1} : it->second;
  }

 private:
  std::map<std::string, std::pair<double, double>> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const int n : kTableCounts) {
    benchmark::RegisterBenchmark("chain/engine", BM_ChainEngine)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("chain/sqlite", BM_ChainSqlite)
        ->Arg(n)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  int status = 0;
  // The machine may be shared: CPU time is the steadier figure.
  std::printf("\n%6s %14s %14s %8s %14s %14s %8s\n", "tables", "engine ms", "SQLite ms", "ratio",
              "engine CPU ms", "SQLite CPU ms", "ratio");
  for (const int n : kTableCounts) {
    const std::string arg = "/" + std::to_string(n);
    const auto engine = reporter.Seconds("chain/engine" + arg);
    const auto sqlite = reporter.Seconds("chain/sqlite" + arg);
    if (engine.first < 0 || sqlite.first < 0) continue;  // filtered out
    if (Sorted(Answers(true)[n]) != Sorted(Answers(false)[n]) || Answers(true)[n].empty()) {
      std::fprintf(stderr, "%d tables: the engine and SQLite return different rows\n", n);
      status = 1;
    }
    std::printf("%6d %14.3f %14.3f %8.2f %14.3f %14.3f %8.2f\n", n, engine.first * 1e3,
                sqlite.first * 1e3, engine.first / sqlite.first, engine.second * 1e3,
                sqlite.second * 1e3, engine.second / sqlite.second);
  }
  benchmark::Shutdown();
  return status;
}
