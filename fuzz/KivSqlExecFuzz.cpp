// libFuzzer target: any bytes as an SQL script, run statement by statement
// against the in-memory database "MEMORY" holding the conversion tool's table
// GCD, the way kivsql runs a script: the text is cut into statements by the
// lexer's rules, a statement that begins with SELECT or '(' is opened and
// every field of every row read as text, any other is executed. So the
// lexer, the parser, the commands, evaluation, conversion, DISTINCT, ORDER
// BY, TOP, DELETE and INSERT all see the input.
//
// Outcomes: an EKivException or EKivDatabaseError from a statement is a
// normal answer and the script goes on. A crash, a sanitizer report, another
// exception type escaping, a leak, a hang, or a GCD that cannot be rebuilt
// after the input (a cursor or lock left behind) is a finding.
//
// Every input starts from the same state: GCD is created anew (so its
// AUTOINC IDs start over too), filled with the fixture rows below, and
// dropped after the input with every table the input created. Work is
// bounded: inputs longer than kMaxInputSize are ignored, the script stops
// once GCD holds more than kMaxGcdRows rows (INSERT ... SELECT doubles it),
// and the engine's memory manager gets a limit of kMemoryBudget bytes above
// what the fixture holds.
//
// Build (clang only) and run from the source directory, as one process:
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug
//       -DKIV_SANITIZE=ON -DKIV_FUZZ=ON -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_GUI=OFF
//       -DKIV_BUILD_BENCH=OFF
//   cmake --build build-fuzz --target kiv_sql_exec_fuzz
//   mkdir -p build-fuzz/corpus_exec
//   build-fuzz/bin/kiv_sql_exec_fuzz -max_total_time=600 -timeout=10 -rss_limit_mb=4096
//       -max_len=4096 -dict=fuzz/kivsql.dict build-fuzz/corpus_exec fuzz/corpus_exec tests/data/sql
// (each command on one line). Keep it to one process (no -jobs/-workers).
// New inputs go to the first directory; fuzz/corpus_exec holds the seeds
// (the statements of the SQL script tests, one per file), tests/data/sql
// the whole scripts. A crash file is
// replayed by passing it alone instead of the directories.
//
// Without libFuzzer (tests/fuzz) the same LLVMFuzzerTestOneInput replays the
// seeds and the regression inputs of found faults.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Conversion.h"
#include "base/KivExcept.h"
#include "base/KivMemoryManager.h"
#include "dataset/KivMain.h"
#include "eval/KivTempEngine.h"
#include "platform/KivText.h"
#include "sql/KivLexer.h"
#include "storage/KivLocalEngine.h"

namespace {

// Longer inputs only repeat what shorter ones reach, slower.
constexpr size_t kMaxInputSize = 4096;
// A script stops after a statement that leaves more rows than this, so no
// statement ever works on more than about twice as many.
constexpr int32_t kMaxGcdRows = 256;
// Engine memory an input may take beyond the fixture. Small enough that the
// temporary tables of DISTINCT and ORDER BY spill to their files from a few
// hundred rows on and that large statements fail for want of memory (30004)
// part way, so those paths and their clean-up are fuzzed too.
constexpr uint64_t kMemoryBudget = 1024 * 1024;
// Temporary tables keep this many records and index pages in memory and
// spill the rest to their files, so that the spill paths run on the few
// hundred rows an input can make.
constexpr int64_t kTempMemoryRecords = 64;
constexpr int32_t kTempMemoryPages = 4;

// Rows as the conversion tool inserts them: a journal of two stations, the
// second phase's (sorrend, sor) rows, and the corners a journal can reach
// (doubled quotes, 8-bit Windows-1250 letters, NULLs, integer extremes,
// equal names differing in case). Written through a table component, not
// as INSERT statements: eleven statements per input would cost more than
// most inputs themselves.
struct TFixtureRow {
  std::string_view sor;
  std::optional<std::string_view> psz;
  std::optional<double> hz, zi, tf, tv;
  std::optional<int32_t> ap, kod, sorrend;
};

constexpr std::nullopt_t kNull = std::nullopt;

const TFixtureRow kFixture[] = {
    {"0,S1,,,,,,,,,,,,-1,", "S1", kNull, kNull, kNull, kNull, -1, 0, kNull},
    {"1,P1,10.0000,89.5959,105.321,105.287,,,,,,,,-2,", "P1", 10.0, 89.5959, 105.321, 105.287, -2,
     0, kNull},
    {"2,P2,20.0000,90.0000,50.5,,,,,,,,,-2,", "P2", 20.0, 90.0, 50.5, kNull, -2, 0, kNull},
    {"3,P1,190.0010,270.0001,105.287,105.321,,,,,,,,-2,", "P1", 190.001, 270.0001, 105.287, 105.321,
     -2, 0, kNull},
    {"4,S2,,,,,,,,,,,,-1,", "S2", kNull, kNull, kNull, kNull, -1, 1, kNull},
    {"5,p3,45.0000,,,,,,,,,,,-2,", "p3", 45.0, kNull, kNull, kNull, -2, 1, kNull},
    {"6,P3,225.0000,,,,,,,,,,,-2,", "P3", 225.0, kNull, kNull, kNull, -2, 1, kNull},
    {"7,Q\"1,359.5959,0.0001,0,-0.5,,,,,,,,-2,", "Q\"1", 359.5959, 0.0001, 0.0, -0.5, 2147483647,
     -2147483647, kNull},
    {"8,\xC1RV\xCDZ,1e300,-1e-300,,,,,,,,,,-2,", "\xC1rv\xEDz", 1e300, -1e-300, kNull, kNull, -2, 2,
     kNull},
    {"1,P1, 10.0005, 89.5959,   105.304,   105.304,,,,,,,,-2", kNull, kNull, kNull, kNull, kNull,
     kNull, kNull, 1},
    {"0,S1,,,,,,,,,,,,-1,", kNull, kNull, kNull, kNull, kNull, kNull, kNull, 0},
};

template <typename T, typename Set>
void SetOrClear(TKivTable& table, std::string_view field, const std::optional<T>& value, Set set) {
  TKivField& f = table.FieldByName(field);
  if (value)
    (f.*set)(*value);
  else
    f.Clear();
}

// GCD created empty from the tool's declaration (so its AUTOINC IDs start
// over; a table left behind is dropped first) and filled with the fixture.
void CreateGcd() {
  try {
    TKivTable gcd;
    DeclareGCD(gcd);
    gcd.CreateFromDefinitions();
    gcd.Open();
    for (const TFixtureRow& row : kFixture) {
      gcd.Append();
      gcd.FieldByName("SOR").SetAsString(row.sor);
      SetOrClear(gcd, "PSZ", row.psz, &TKivField::SetAsString);
      SetOrClear(gcd, "HZ", row.hz, &TKivField::SetAsFloat);
      SetOrClear(gcd, "ZI", row.zi, &TKivField::SetAsFloat);
      SetOrClear(gcd, "TF", row.tf, &TKivField::SetAsFloat);
      SetOrClear(gcd, "TV", row.tv, &TKivField::SetAsFloat);
      SetOrClear(gcd, "AP", row.ap, &TKivField::SetAsLargeInt);
      SetOrClear(gcd, "KOD", row.kod, &TKivField::SetAsLargeInt);
      SetOrClear(gcd, "SORREND", row.sorrend, &TKivField::SetAsLargeInt);
      gcd.Post();
    }
    gcd.Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kiv_sql_exec_fuzz: GCD cannot be created: %s\n", e.what());
    std::abort();
  }
}

// GCD and every table the input created (or GCD again, after the input
// dropped it) are dropped after every input, so that an input allocates and
// frees the same number of blocks (libFuzzer otherwise runs each input a
// second time to look for leaks) and the next input starts from the same
// tables. Failing here means the input left a table in use: a cursor or
// lock nobody released.
void DropMemoryTables() {
  std::string name;
  try {
    std::vector<std::string> names;
    if (TKivDatabaseData* database = TKivDatabaseList::Instance().MemoryDatabase())
      database->GetTableNames(names);
    for (const std::string& each : names) {
      name = each;
      TKivTable table;
      DeclareGCD(table);
      table.SetTableName(each);
      table.DeleteTable();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kiv_sql_exec_fuzz: table %s cannot be dropped: %s\n", name.c_str(),
                 e.what());
    std::abort();
  }
}

int32_t GcdRowCount() {
  TKivTable gcd;
  DeclareGCD(gcd);
  gcd.Open();
  const int32_t count = gcd.RecordCount();
  gcd.Close();
  return count;
}

// Parameters get values by position, so texts with `:name` or `?` run
// instead of failing for want of a value; the kinds cycle so that every
// conversion from a parameter is reached.
void BindParams(TKivQuery& query) {
  TKivQueryParams& params = query.Params();
  for (int32_t i = 0; i < params.Count(); ++i) {
    TKivQueryParam& param = params[i];
    switch (i % 6) {
      case 0:
        param.SetAsInteger(3);
        break;
      case 1:
        param.SetAsString("P1");
        break;
      case 2:
        param.SetAsFloat(1.5);
        break;
      case 3:
        param.Clear();
        break;
      case 4:
        param.SetAsLargeInt(INT64_C(9000000000));
        break;
      default:
        param.SetAsBoolean(true);
        break;
    }
  }
}

// The text without the white space and comments before its first token.
std::string_view SkipLeading(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      const size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 2;
    } else {
      break;
    }
  }
  return text.substr(i);
}

// For a statement the lexer refused: whether its text begins like a query.
bool LooksLikeQuery(std::string_view text) {
  if (!text.empty() && text.front() == '(') return true;
  size_t n = 0;
  while (n < text.size() &&
         (std::isalnum(static_cast<unsigned char>(text[n])) != 0 || text[n] == '_'))
    ++n;
  return KivPlatform::AnsiSameText(text.substr(0, n), "SELECT");
}

// KIV_FUZZ_ECHO set in the environment: every statement, its rows and its
// error on standard error, in kivsql's form, for reading what an input does.
bool Echo() {
  static const bool echo = std::getenv("KIV_FUZZ_ECHO") != nullptr;
  return echo;
}

// Runs one statement on the script's query as kivsql does.
void RunStatement(TKivQuery& query, std::string_view text, bool returnsRows) {
  if (Echo()) {
    const TKivMemoryManager& memory = TKivMemoryManager::Instance();
    std::fprintf(stderr, "> %.*s\n(engine memory: %llu bytes in use, peak %llu)\n",
                 static_cast<int>(text.size()), text.data(),
                 static_cast<unsigned long long>(memory.BytesInUse()),
                 static_cast<unsigned long long>(memory.PeakBytes()));
  }
  try {
    query.Close();
    query.SQL().SetText(text);
    BindParams(query);
    if (returnsRows) {
      query.Open();
      std::string line;
      for (int32_t i = 0; i < query.FieldCount(); ++i) {
        if (i > 0) line += '|';
        line += query.Field(i).FieldName();
      }
      if (Echo()) std::fprintf(stderr, "%s\n", line.c_str());
      size_t seen = line.size();
      for (query.First(); !query.Eof(); query.Next()) {
        line.clear();
        for (int32_t i = 0; i < query.FieldCount(); ++i) {
          if (i > 0) line += '|';
          line += query.Field(i).AsString();
        }
        if (Echo()) std::fprintf(stderr, "%s\n", line.c_str());
        seen += line.size();
      }
      query.Close();
      static volatile size_t sink = 0;
      sink = sink + seen;
    } else {
      query.ExecuteStatement();
      if (Echo()) std::fprintf(stderr, "%d rows affected\n", query.RowsAffected());
    }
  } catch (const EKivException& e) {
    if (Echo()) std::fprintf(stderr, "Error: %s\n", e.what());
  } catch (const EKivDatabaseError& e) {
    if (Echo()) std::fprintf(stderr, "Error: %s\n", e.what());
  }
}

// Cuts the script into statements as kivsql does and runs each: a ';' outside
// strings and comments ends a statement; a statement the lexer refuses is
// still cut at its ';' (or runs to the end of the text) and run, so that it
// fails with its own position.
void RunScript(std::string_view text) {
  TKivQuery query;
  query.SetDatabaseName("MEMORY");
  query.SetInMemory(true);
  TKivLexer lexer(text, nullptr);
  while (!lexer.EndOfText()) {
    const size_t start = lexer.Position();
    bool hasToken = false;
    bool refused = false;
    bool rest = false;
    TToken first;
    try {
      hasToken = lexer.NextStatement();
      if (hasToken) lexer.GetCurrentToken(first);
    } catch (const EKivException&) {
      refused = true;
      // The lexer stops where it failed; the next calls carry on from there
      // up to the statement's ';'. Without progress the rest of the text is
      // this statement.
      while (!lexer.EndOfText()) {
        const size_t before = lexer.Position();
        try {
          lexer.NextStatement();
          break;
        } catch (const EKivException&) {
          if (lexer.Position() == before) {
            rest = true;
            break;
          }
        }
      }
    }
    if (rest) {
      const std::string_view statement = SkipLeading(text.substr(start));
      RunStatement(query, statement, LooksLikeQuery(statement));
      return;
    }
    const size_t end = lexer.Position();
    if (!hasToken && !refused) continue;  // only blanks and comments
    std::string_view statement = text.substr(start, end - start);
    if (end > start && text[end - 1] == ';') statement.remove_suffix(1);
    statement = SkipLeading(statement);
    const bool returnsRows =
        refused ? LooksLikeQuery(statement)
                : first.TokenType == tktLeftParenthesis || IsReservedWord(first, rwSelect);
    RunStatement(query, statement, returnsRows);
    // Only INSERT adds rows; counted also after a failure, since an
    // INSERT ... SELECT may have added some first.
    if (!refused && IsReservedWord(first, rwInsert) && GcdRowCount() > kMaxGcdRows) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputSize) return -1;  // not added to the corpus
  TKivTemporaryTableData::SetMemoryLimitOverride(kTempMemoryRecords);
  TKivTemporaryTableData::SetMemoryPageLimitOverride(kTempMemoryPages);
  CreateGcd();
  TKivMemoryManager& memory = TKivMemoryManager::Instance();
  memory.SetLimit(memory.BytesInUse() + kMemoryBudget);
  RunScript(std::string_view(reinterpret_cast<const char*>(data), size));
  memory.SetLimit(0);
  DropMemoryTables();
  return 0;
}
