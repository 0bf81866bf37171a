/*
 * Runs the statements of a generated case on the engine's in-memory database and on a private
 * SQLite memory database, and turns every answer into text rows that the two sides can compare.
 * RunCase creates a fresh TEngine and TSqlite for each case, dispatches on the statement's kind
 * and stops at the first disagreement. Cell and the SQLite column switch both use NumberCell and
 * JoinCells, so equal values print as equal text. Same compares the rows, sorted unless the query
 * is ordered, while Shown and Difference build the report. Shrink calls RunCase again on shorter
 * sub-lists, and Describe prints a list as a script.
 */
#include "KivDiff.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <stdexcept>

#include "dataset/KivMain.h"
#include "storage/KivLocalEngine.h"

namespace kivdiff {
namespace {

// --- values and results --------------------------------------------------------------------

// One result as comparable text rows: NULL as "N", a number as "#" and nine
// significant digits (an integer and a float of one value compare equal, and
// AVG's last digit may differ between two correct divisions), a text as "'"
// and its bytes. The empty text counts as NULL: the engine stores no empty
// text (the empty text is NULL).
struct TResult {
  // When Failed is set, Error holds the caught or reported message, and Rows keeps whatever was
  // gathered before the failure; Same and Difference ignore those rows.
  bool Failed = false;
  std::string Error;
  std::vector<std::string> Rows;
};

std::string NumberCell(double value) {
  char buffer[40];
  // Negative zero is turned into 0.0 so that both sides print "#0". For example, integer 3 and
  // double 3.0 both become "#3", and 1/3 becomes "#0.333333333".
  std::snprintf(buffer, sizeof buffer, "#%.9g", value == 0.0 ? 0.0 : value);
  return buffer;
}

std::string JoinCells(const std::vector<std::string>& cells) {
  std::string row;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) row += " | ";
    row += cells[i];
  }
  return row;
}

// --- the engine side -----------------------------------------------------------------------

void DropEngineTables() {
  // If there is no memory database, names stays empty and nothing is dropped.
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

class TEngine {
 public:
  TEngine() {
    // Dropping every memory table first keeps tables left by an earlier case from clashing with
    // this case's CREATE TABLE statements.
    DropEngineTables();
    query_.SetDatabaseName("MEMORY");
    query_.SetInMemory(true);
  }
  // An exception escaping a destructor would call std::terminate, so clean-up failures are only
  // reported on stderr.
  ~TEngine() {
    try {
      query_.Close();
      DropEngineTables();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kivdiff: engine clean-up failed: %s\n", e.what());
    }
  }
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;

  TResult Run(const std::string& sql, bool rows) {
    TResult result;
    try {
      // Close comes first because an earlier Run may have thrown between Open and Close and left
      // the query open.
      query_.Close();
      query_.SQL().SetText(sql);
      if (!rows) {
        query_.ExecuteStatement();
        return result;
      }
      query_.Open();
      for (query_.First(); !query_.Eof(); query_.Next()) {
        std::vector<std::string> cells;
        for (int32_t i = 0; i < query_.FieldCount(); ++i) cells.push_back(Cell(query_.Field(i)));
        result.Rows.push_back(JoinCells(cells));
      }
      query_.Close();
    } catch (const std::exception& e) {
      result.Failed = true;
      result.Error = e.what();
    }
    return result;
  }

 private:
  static std::string Cell(const TKivField& field) {
    if (field.IsNull()) return "N";
    const uint8_t type = field.EngineDataType();
    // Types from bftSignedInt8 through bftUnsignedInt32, and bftLogical, are printed through
    // AsLargeInt. This lets them compare equal to SQLite's integers.
    if ((type >= bftSignedInt8 && type <= bftUnsignedInt32) || type == bftLogical)
      return NumberCell(static_cast<double>(field.AsLargeInt()));
    if ((type >= bftSingle && type <= bftExtended) || type == bftCurrency)
      return NumberCell(field.AsFloat());
    const std::string text = field.AsString();
    // An empty text prints as "N", because the engine treats the empty text as NULL.
    return text.empty() ? "N" : "'" + text;
  }

  TKivQuery query_;
};

// --- the SQLite side -----------------------------------------------------------------------

class TSqlite {
 public:
  TSqlite() {
    // Each ":memory:" connection gets its own empty database, so a new TSqlite starts each case
    // clean. A failure to open throws out of RunCase.
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  }
  ~TSqlite() { sqlite3_close(db_); }
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;

  TResult Run(const std::string& sql) {
    TResult result;
    sqlite3_stmt* stmt = nullptr;
    // sqlite3_prepare_v2 compiles only the first statement of the text and leaves stmt null on
    // error, so nothing is left to finalize.
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      result.Failed = true;
      result.Error = sqlite3_errmsg(db_);
      return result;
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::vector<std::string> cells;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_NULL:
            cells.push_back("N");
            break;
          case SQLITE_INTEGER:
            cells.push_back(NumberCell(static_cast<double>(sqlite3_column_int64(stmt, i))));
            break;
          case SQLITE_FLOAT:
            cells.push_back(NumberCell(sqlite3_column_double(stmt, i)));
            break;
          // Text values, and any other storage class, land here; a null pointer or an empty text
          // prints as "N", matching Cell.
          default: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            const std::string value = text ? text : "";
            cells.push_back(value.empty() ? "N" : "'" + value);
          }
        }
      }
      result.Rows.push_back(JoinCells(cells));
    }
    // The step loop ends on SQLITE_DONE normally. Any other code marks the result failed, even if
    // some rows were already read.
    if (rc != SQLITE_DONE) {
      result.Failed = true;
      result.Error = sqlite3_errmsg(db_);
    }
    sqlite3_finalize(stmt);
    return result;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Rows are copied and sorted unless the query is ordered, so unordered results compare as
// multisets. Each row is indented by two spaces and ends with a newline.
std::string Sorted(std::vector<std::string> rows, bool ordered, std::string* text) {
  if (!ordered) std::sort(rows.begin(), rows.end());
  std::string all;
  for (const std::string& row : rows) all += "  " + row + "\n";
  if (text) *text = all;
  return all;
}

std::string Shown(const TResult& result, bool ordered) {
  if (result.Failed) return "  error: " + result.Error + "\n";
  std::string text;
  Sorted(result.Rows, ordered, &text);
  // Reports are cut at 2000 characters; Difference still lists all of the differing rows.
  if (text.size() > 2000) text = text.substr(0, 2000) + "  ...\n";
  return text.empty() ? "  (no rows)\n" : text;
}

// The rows only one side has (as multisets), for results too long to read.
std::string Difference(const TResult& engine, const TResult& other) {
  // set_difference on sorted vectors keeps repeats, so this is a multiset difference. For example,
  // engine {x,x} against SQLite {x} lists x once as the engine's only.
  if (engine.Failed || other.Failed) return "";
  std::vector<std::string> a = engine.Rows;
  std::vector<std::string> b = other.Rows;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::vector<std::string> onlyA;
  std::vector<std::string> onlyB;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(onlyA));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(onlyB));
  std::string text = " only the engine's:\n";
  for (const std::string& row : onlyA) text += "  " + row + "\n";
  text += " only SQLite's:\n";
  for (const std::string& row : onlyB) text += "  " + row + "\n";
  return text;
}

bool Same(const TResult& a, const TResult& b, bool ordered) {
  // A failure on either side agrees only with a failure on the other side; the error texts
  // themselves are not compared.
  if (a.Failed || b.Failed) return a.Failed == b.Failed;
  return Sorted(a.Rows, ordered, nullptr) == Sorted(b.Rows, ordered, nullptr);
}

std::string KindOf(const TResult& engine, const TResult& other) {
  if (engine.Failed != other.Failed) return "wrong error";
  return "wrong rows";
}

}  // namespace

TOutcome RunCase(const std::vector<TStatement>& statements, TStats* stats) {
  TEngine engine;
  TSqlite sqlite;
  // Earlier queries' engine answers, re-asked after each new index.
  std::vector<std::pair<const TStatement*, TResult>> asked;
  for (size_t i = 0; i < statements.size(); ++i) {
    const TStatement& s = statements[i];
    TOutcome outcome;
    outcome.At = i;
    // The count is taken before running, so statements that disagree are counted too.
    if (stats) ++stats->Ran[s.Label];
    switch (s.Kind) {
      case TStatement::Setup: {
        const TResult e = engine.Run(s.Engine, false);
        // An empty SQLite text, such as an index made during setup, runs only on the engine, and
        // the default TResult counts as a success.
        const TResult q = s.Sqlite.empty() ? TResult{} : sqlite.Run(s.Sqlite);
        if (e.Failed || q.Failed) {
          outcome.Kind = "wrong error";
          outcome.Message = "setup statement failed\n engine:\n" + Shown(e, false) + " SQLite:\n" +
                            Shown(q, false);
          return outcome;
        }
        break;
      }
      case TStatement::Query:
      case TStatement::Dml: {
        TResult e = engine.Run(s.Engine, s.Kind == TStatement::Query);
        TResult q = sqlite.Run(s.Sqlite);
        // When both sides reject a statement, it is not a finding, and the query is not kept for
        // re-running after an index.
        if (e.Failed && q.Failed) {
          if (stats) ++stats->BothFailed;
          break;
        }
        std::string what = "query";
        // A DML statement that succeeds on both sides is judged by the whole table it wrote. If
        // only one side failed, the DML results themselves are compared, which gives "wrong
        // error".
        if (!e.Failed && !q.Failed && s.Kind == TStatement::Dml) {
          what = "table " + s.Table + " after the statement";
          e = engine.Run("select * from " + s.Table, true);
          q = sqlite.Run("select * from " + s.Table);
        }
        if (!Same(e, q, s.Ordered)) {
          outcome.Kind = KindOf(e, q);
          if (!e.Failed && !q.Failed && e.Rows.size() > q.Rows.size()) {
            // Every row SQLite gives, the engine gives as well, and the
            // engine's other rows are copies of such rows.
            std::vector<std::string> a = e.Rows;
            std::vector<std::string> b = q.Rows;
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            std::vector<std::string> onlySqlite;
            std::set_difference(b.begin(), b.end(), a.begin(), a.end(),
                                std::back_inserter(onlySqlite));
            // After sorting, unique leaves the set of distinct rows. For example, engine {x,x,y}
            // against SQLite {x,y}: no SQLite row is missing and both sets are {x,y}, so
            // OnlyDuplicates is true.
            a.erase(std::unique(a.begin(), a.end()), a.end());
            b.erase(std::unique(b.begin(), b.end()), b.end());
            outcome.OnlyDuplicates = onlySqlite.empty() && a == b;
          }
          outcome.Message = what + ": engine and SQLite differ\n engine:\n" + Shown(e, s.Ordered) +
                            " SQLite:\n" + Shown(q, s.Ordered) + Difference(e, q);
          return outcome;
        }
        // The stored pointer stays valid because statements is never changed during the run.
        if (s.Kind == TStatement::Query && !e.Failed) asked.push_back({&s, e});
        if (s.Kind == TStatement::Dml) asked.clear();  // the tables changed
        break;
      }
      case TStatement::Index: {
        const TResult made = engine.Run(s.Engine, false);
        if (made.Failed) {
          outcome.Kind = "wrong error";
          outcome.Message = "index creation failed: " + made.Error + "\n";
          return outcome;
        }
        if (!s.Sqlite.empty()) sqlite.Run(s.Sqlite);
        for (const auto& [query, before] : asked) {
          if (stats) ++stats->Ran["index-rerun"];
          const TResult after = engine.Run(query->Engine, true);
          if (!Same(before, after, query->Ordered)) {
            // The arguments are swapped so that the answer with the index takes the engine's place
            // in the kind.
            outcome.Kind = KindOf(after, before);
            outcome.Message = "with the new index the query\n  " + query->Engine +
                              "\nanswers otherwise\n without:\n" + Shown(before, query->Ordered) +
                              " with:\n" + Shown(after, query->Ordered);
            return outcome;
          }
        }
        break;
      }
      case TStatement::Meta: {
        // Both queries run on the engine; for Meta, the Sqlite field holds the second query. They
        // are compared as multisets.
        const TResult a = engine.Run(s.Engine, true);
        const TResult b = engine.Run(s.Sqlite, true);
        if (a.Failed && b.Failed) {
          if (stats) ++stats->BothFailed;
          break;
        }
        if (!Same(a, b, false)) {
          outcome.Kind = KindOf(a, b);
          outcome.Message = "two queries that must agree differ on the engine\n first:\n" +
                            Shown(a, false) + " second:\n" + Shown(b, false);
          return outcome;
        }
        break;
      }
    }
  }
  // An empty Message means every statement agreed.
  return TOutcome{};
}

std::vector<TStatement> Shrink(std::vector<TStatement> statements, size_t failingAt) {
  statements.resize(failingAt + 1);
  // A query re-asked after an index must stay in front of it: a disagreement
  // at an index statement depends on the queries before it, which are
  // dropped like any other statement while it persists.
  // It must stay the same disagreement: same kind, same first line (a
  // dropped CREATE TABLE would otherwise turn any finding into a failing
  // statement).
  auto headline = [](const TOutcome& outcome) {
    return outcome.Kind + ": " + outcome.Message.substr(0, outcome.Message.find('\n'));
  };
  // The target is the headline of the failure after the statements past it have been cut off.
  const std::string wanted = headline(RunCase(statements, nullptr));
  auto stillFails = [&](const std::vector<TStatement>& list) {
    const TOutcome outcome = RunCase(list, nullptr);
    // The failure must fall on the last statement of the trial list, with the same kind and first
    // line as the target.
    return !outcome.Message.empty() && outcome.At == list.size() - 1 && headline(outcome) == wanted;
  };
  bool progress = true;
  // Whole passes repeat until one removes nothing, because a removal can make an earlier failed
  // removal succeed.
  while (progress) {
    progress = false;
    // Chunks first (halves, quarters...), then single statements.
    for (size_t chunk = std::max<size_t>(1, statements.size() / 2); chunk >= 1; chunk /= 2) {
      // The bound and the cap on end keep the last statement. For example, with 9 statements and a
      // chunk of 4, the tries remove [0,4) and then [4,8). After a successful removal, at stays
      // put, so the statements that moved into place are tried next.
      for (size_t at = 0; at + 1 < statements.size();) {
        const size_t end = std::min(at + chunk, statements.size() - 1);
        std::vector<TStatement> fewer(statements.begin(), statements.begin() + at);
        fewer.insert(fewer.end(), statements.begin() + end, statements.end());
        if (stillFails(fewer)) {
          statements = std::move(fewer);
          progress = true;
        } else {
          at = end;
        }
      }
      if (chunk == 1) break;
    }
  }
  return statements;
}

std::string Describe(const std::vector<TStatement>& statements) {
  std::string text;
  for (const TStatement& s : statements) {
    switch (s.Kind) {
      case TStatement::Meta:
        text +=
            "-- must equal the next query as a multiset:\n" + s.Engine + ";\n" + s.Sqlite + ";\n";
        break;
      case TStatement::Index:
        text += "-- engine only; every query before it must answer as before:\n" + s.Engine + ";\n";
        break;
      default:
        text += s.Engine + ";\n";
        // The SQLite text is shown only where it differs from the engine's.
        if (s.Sqlite != s.Engine) text += "--   SQLite: " + s.Sqlite + ";\n";
        // The read-back that RunCase compares after a DML statement is written out, so the script
        // shows the table that disagreed.
        if (s.Kind == TStatement::Dml) text += "select * from " + s.Table + ";\n";
    }
  }
  return text;
}

std::string KnownFault(const TOutcome& /*outcome*/, const TStatement& /*statement*/) {
  // None is open: the faults found so far are mended, so a disagreement
  // like one of them is a regression and is reported.
  return "";
}

}  // namespace kivdiff
