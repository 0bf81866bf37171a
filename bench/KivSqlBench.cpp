// The conversion tool's SQL workload on the engine, beside the same SQL
// texts run by SQLite in memory (sqlite3_exec) in the same program:
//  1. the tool's insert statement, 100 000 times, each through a query's
//     ExecuteStatement (parse, insert, free), as the tool sends them;
//  2. the per-station SELECTs (station line, distinct targets, one target's
//     rows) over the 100 000-row table, for a sample of stations spread over
//     it, each result read to its end.
// Prints both times and the ratio engine / SQLite.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Conversion.h"
#include "dataset/KivMain.h"
#include "platform/KivLocale.h"

namespace {

constexpr int kRows = 100000;
constexpr int kRowsPerStation = 50;  // one station line and 49 observations
constexpr int kTargetsPerStation = 25;
constexpr int kStations = kRows / kRowsPerStation;
constexpr int kSampledStations = 40;

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

// The insert statement the tool sends for row i.
std::string ToolInsert(int i) {
  const int station = i / kRowsPerStation;
  const int within = i % kRowsPerStation;
  const bool stationLine = within == 0;
  const std::string name = stationLine ? "S" + std::to_string(station)
                                       : "P" + std::to_string(within % kTargetsPerStation);
  const std::string line = std::to_string(i) + "," + name +
                           ",123.4556,89.5959,105.321,105.287,,,,,,,," +
                           (stationLine ? "-1" : "-2") + ",";
  return "insert into gcd (sor,psz,hz,zi,tf,tv,ap,kod) values (\"" + line + "\",\"" + name + "\"," +
         (stationLine ? "null,null,null,null" : "123.4556,89.5959,105.321,105.287") + "," +
         (stationLine ? "-1" : "-2") + "," + std::to_string(station) + ")";
}

// The three SELECTs the tool sends for station k (one target of it).
std::vector<std::string> StationSelects(int k) {
  const std::string n = std::to_string(k);
  return {"select sor from gcd where kod=" + n + " and AP=-1",
          "select distinct psz from gcd where kod=" + n + " and AP=-2",
          "select * from GCD where kod=" + n + " and AP=-2 and psz=\"P7\""};
}

struct TTimes {
  double Inserts = 0;
  double Selects = 0;
  long SelectedRows = 0;
};

TTimes RunEngine() {
  TTimes times;
  {
    TKivTable gcd;
    DeclareGCD(gcd);
    gcd.Open();
    gcd.Close();
  }
  TKivQuery q1;
  q1.SetInMemory(true);
  TKivQuery q2;
  q2.SetInMemory(true);

  auto start = TClock::now();
  for (int i = 0; i < kRows; ++i) {
    q1.SQL().Clear();
    q1.SQL().Add(ToolInsert(i));
    q1.ExecuteStatement();
  }
  times.Inserts = SecondsSince(start);

  start = TClock::now();
  for (int s = 0; s < kSampledStations; ++s) {
    for (const std::string& text : StationSelects(s * (kStations / kSampledStations))) {
      q2.Close();
      q2.SQL().Clear();
      q2.SQL().Add(text);
      q2.Open();
      for (q2.First(); !q2.Eof(); q2.Next()) {
        for (int32_t f = 0; f < q2.FieldCount(); ++f) (void)q2.Field(f).AsString();
        ++times.SelectedRows;
      }
    }
  }
  q2.Close();
  times.Selects = SecondsSince(start);
  return times;
}

int CountRow(void* rows, int columns, char** values, char** /*names*/) {
  for (int i = 0; i < columns; ++i)
    if (values[i] != nullptr) (void)std::string(values[i]);
  ++*static_cast<long*>(rows);
  return 0;
}

void Exec(sqlite3* db, const std::string& text, long* rows = nullptr) {
  char* error = nullptr;
  if (sqlite3_exec(db, text.c_str(), rows ? CountRow : nullptr, rows, &error) != SQLITE_OK) {
    std::fprintf(stderr, "SQLite: %s\n%s\n", error ? error : "?", text.c_str());
    std::exit(1);
  }
}

TTimes RunSqlite() {
  TTimes times;
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::exit(1);
  Exec(db,
       "create table gcd (ID integer primary key autoincrement, SOR varchar(255), PSZ "
       "varchar(20), HZ float, ZI float, TV float, TF float, KOD integer, AP integer, SORREND "
       "integer)");
  auto start = TClock::now();
  for (int i = 0; i < kRows; ++i) Exec(db, ToolInsert(i));
  times.Inserts = SecondsSince(start);

  start = TClock::now();
  for (int s = 0; s < kSampledStations; ++s)
    for (const std::string& text : StationSelects(s * (kStations / kSampledStations)))
      Exec(db, text, &times.SelectedRows);
  times.Selects = SecondsSince(start);
  sqlite3_close(db);
  return times;
}

}  // namespace

int main() {
  KivPlatform::SetDecimalSeparator('.');
  const TTimes engine = RunEngine();
  const TTimes sqlite = RunSqlite();
  if (engine.SelectedRows != sqlite.SelectedRows) {
    std::fprintf(stderr, "different results: engine %ld rows, SQLite %ld rows\n",
                 engine.SelectedRows, sqlite.SelectedRows);
    return 1;
  }
  const int selects = kSampledStations * 3;
  std::printf("%-44s %12s %12s %8s\n", "workload", "engine [s]", "SQLite [s]", "ratio");
  std::printf("%-44s %12.3f %12.3f %8.2f\n", "100000 tool inserts (ExecuteStatement each)",
              engine.Inserts, sqlite.Inserts, engine.Inserts / sqlite.Inserts);
  char label[64];
  std::snprintf(label, sizeof label, "%d per-station selects over %d rows", selects, kRows);
  std::printf("%-44s %12.3f %12.3f %8.2f\n", label, engine.Selects, sqlite.Selects,
              engine.Selects / sqlite.Selects);
  std::printf(
      "per insert: engine %.2f us, SQLite %.2f us; per select: engine %.2f ms, SQLite "
      "%.2f ms; rows read: %ld\n",
      engine.Inserts / kRows * 1e6, sqlite.Inserts / kRows * 1e6, engine.Selects / selects * 1e3,
      sqlite.Selects / selects * 1e3, engine.SelectedRows);
  return 0;
}
