// Joins and grouping on the engine beside SQLite in memory, in one program
// and one run, so every figure is a ratio measured at the same moment:
//
//  1. an inner join of two 100 000-row tables on an integer key (the right
//     table's keys in scrambled order), every field of every row read;
//  2. the same as a LEFT JOIN where half the left keys find no partner;
//  3. GROUP BY over 100 000 rows into 1 000 groups with COUNT, SUM, AVG,
//     MIN and MAX;
//  4. GROUP BY over 100 000 rows into 100 000 groups.
//
// Only the query is timed (filling the tables is not). Each measurement runs
// in a child process of its own and is repeated (best time kept: the machine
// is shared); both sides must return the same number of rows. Usage:
// kiv_join_group_bench [repeats] (default 3).
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "dataset/KivMain.h"

namespace {

using TClock = std::chrono::steady_clock;

constexpr int kRows = 100000;

double SecondsSince(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

struct TChildReport {
  double Seconds = -1;
  long Rows = 0;
};

struct TRun {
  double Seconds = -1;
  double PeakMiB = 0;
  long Rows = 0;
};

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
  return TRun{report.Seconds, static_cast<double>(usage.ru_maxrss) / 1024.0, report.Rows};
}

TRun Best(int repeats, const std::function<TChildReport()>& work) {
  TRun best;
  for (int r = 0; r < repeats; ++r) {
    TRun run = InChild(work);
    if (best.Seconds < 0 || run.Seconds < best.Seconds) best = run;
  }
  return best;
}

// The statements that fill both databases; the same texts for both sides.
std::string Schema() {
  return "create table l (id integer, v integer);"
         "create table r (id integer, w integer);"
         "create table g (k integer, x integer, y double);"
         "create table h (k integer, x integer)";
}

// Row i of each table. r's keys are a permutation of 0..kRows-1 (7919 is
// prime to kRows), and so are l's; h's keys are the even numbers below
// 2*kRows in scrambled order, so half of them find a partner in r.
std::string Insert(const char* table, int i) {
  const std::string t(table);
  if (t == "l")
    return "insert into l values (" + std::to_string(i) + ", " + std::to_string(i % 97) + ")";
  if (t == "r")
    return "insert into r values (" + std::to_string((static_cast<long>(i) * 7919) % kRows) + ", " +
           std::to_string(i) + ")";
  if (t == "g")
    return "insert into g values (" + std::to_string((i * 7) % 1000) + ", " + std::to_string(i) +
           ", " + std::to_string(i % 13) + ".5)";
  return "insert into h values (" + std::to_string((static_cast<long>(i) * 7919) % kRows * 2) +
         ", " + std::to_string(i) + ")";
}

// --- SQLite ------------------------------------------------------------------------------

int ReadRow(void* rows, int columns, char** values, char** /*names*/) {
  size_t bytes = 0;
  for (int i = 0; i < columns; ++i)
    if (values[i] != nullptr) bytes += std::char_traits<char>::length(values[i]);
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

TChildReport OnSqlite(const char* tables, const std::string& query) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::exit(1);
  long none = 0;
  Exec(db, Schema(), &none);
  Exec(db, "begin", &none);
  for (const char* t = tables; *t != 0; ++t) {
    const char table[2] = {*t, 0};
    for (int i = 0; i < kRows; ++i) Exec(db, Insert(table, i), &none);
  }
  Exec(db, "commit", &none);
  long rows = 0;
  const auto start = TClock::now();
  Exec(db, query, &rows);
  const double seconds = SecondsSince(start);
  sqlite3_close(db);
  return TChildReport{seconds, rows};
}

// --- the engine ---------------------------------------------------------------------------

void Execute(TKivQuery& q, const std::string& text) {
  q.SQL().Clear();
  q.SQL().Add(text);
  q.ExecuteStatement();
}

TChildReport OnEngine(const char* tables, const std::string& query) {
  TKivQuery q;
  q.SetInMemory(true);
  std::string schema = Schema();
  for (size_t at = 0, end; at < schema.size(); at = end + 1) {
    end = schema.find(';', at);
    if (end == std::string::npos) end = schema.size();
    Execute(q, schema.substr(at, end - at));
  }
  for (const char* t = tables; *t != 0; ++t) {
    const char table[2] = {*t, 0};
    for (int i = 0; i < kRows; ++i) Execute(q, Insert(table, i));
  }
  const auto start = TClock::now();
  q.Close();
  q.SQL().Clear();
  q.SQL().Add(query);
  q.Open();
  long rows = 0;
  size_t bytes = 0;
  for (q.First(); !q.Eof(); q.Next()) {
    for (int32_t f = 0; f < q.FieldCount(); ++f) bytes += q.Field(f).AsString().size();
    ++rows;
  }
  asm volatile("" : : "r"(bytes));
  q.Close();
  return TChildReport{SecondsSince(start), rows};
}

void Compare(int repeats, const char* what, const char* tables, const std::string& query) {
  const TRun engine = Best(repeats, [&] { return OnEngine(tables, query); });
  const TRun sqlite = Best(repeats, [&] { return OnSqlite(tables, query); });
  if (engine.Rows != sqlite.Rows) {
    std::fprintf(stderr, "%s: different results: engine %ld rows, SQLite %ld rows\n", what,
                 engine.Rows, sqlite.Rows);
    std::exit(1);
  }
  std::printf(
      "%-52s %6ld rows  engine %8.4f s %6.1f MiB   SQLite %8.4f s %6.1f MiB   ratio %7.3f\n", what,
      engine.Rows, engine.Seconds, engine.PeakMiB, sqlite.Seconds, sqlite.PeakMiB,
      engine.Seconds / sqlite.Seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
  Compare(repeats, "JOIN 100000 x 100000 rows on an integer key", "lr",
          "select l.id, l.v, r.w from l join r on l.id = r.id");
  Compare(repeats, "LEFT JOIN 100000 x 100000, half without partner", "hr",
          "select h.x, r.w from h left join r on h.k = r.id");
  Compare(repeats, "GROUP BY 100000 rows into 1000 groups, 5 aggregates", "g",
          "select k, count(*), sum(x), avg(y), min(x), max(x) from g group by k");
  Compare(repeats, "GROUP BY 100000 rows into 100000 groups", "h",
          "select k, count(*), sum(x) from h group by k");
  return 0;
}
