// The differential query tester: its short run (random cases from fixed
// seeds, for a bounded time), and the checks that its comparison and
// shrinking see a planted difference.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "diff/KivDiff.h"

namespace {

using kivdiff::TStatement;

TStatement Setup(const std::string& text) {
  return {TStatement::Setup, text, text, "", "setup"};
}

// A table of three rows and two statements unrelated to the planted
// difference, which shrinking must drop.
std::vector<TStatement> Fixture() {
  return {Setup("create table t (k integer, v varchar(10))"),
          Setup("insert into t values (1, 'a')"),
          Setup("create table u (k integer)"),
          Setup("insert into t values (2, 'b')"),
          Setup("insert into t values (3, 'c')"),
          Setup("insert into u values (7)")};
}

TEST(KivDiffSelfTest, PlantedDifferencesAreFoundAndShrunk) {
  struct TCaseRow {
    const char* name;
    TStatement last;
    std::string kind;
    // Statements left: the create of t, the rows the difference needs, and
    // the statement itself.
    size_t shrunkSize;
  };
  const TCaseRow kCases[] = {
      // SQLite is asked for one row less: wrong rows, needs the row k = 3.
      {"rows",
       {TStatement::Query, "select k from t", "select k from t where k < 3", "", "q"},
       "wrong rows",
       3},
      // Only one side fails.
      {"error",
       {TStatement::Query, "select k from t", "select nosuch from t", "", "q"},
       "wrong error",
       2},
      // In order: the same rows sorted the other way differ only when ordered.
      {"order",
       {TStatement::Query, "select k from t order by 1", "select k from t order by 1 desc", "", "q",
        true},
       "wrong rows",
       4},
      // After DML the table is read whole on both sides.
      {"dml",
       {TStatement::Dml, "delete from t where k = 2", "delete from t where k = 3", "t", "d"},
       "wrong rows",
       3},
      // Two engine queries that must agree as multisets.
      {"meta",
       {TStatement::Meta, "select k from t", "select k from t where k <> 1", "", "m"},
       "wrong rows",
       3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<TStatement> statements = Fixture();
    statements.push_back(c.last);
    const kivdiff::TOutcome outcome = kivdiff::RunCase(statements, nullptr);
    ASSERT_FALSE(outcome.Message.empty());
    EXPECT_EQ(outcome.At, statements.size() - 1);
    EXPECT_EQ(outcome.Kind, c.kind);
    const auto shrunk = kivdiff::Shrink(statements, outcome.At);
    EXPECT_EQ(shrunk.size(), c.shrunkSize) << kivdiff::Describe(shrunk);
    EXPECT_EQ(shrunk.back().Engine, c.last.Engine);
  }
  // After an index statement the engine re-asks the earlier queries and
  // compares with its own answers: a statement that changes the rows in its
  // place is caught, and needs the row it deletes and the query.
  {
    std::vector<TStatement> statements = Fixture();
    statements.push_back({TStatement::Query, "select k from t", "select k from t", "", "q"});
    statements.push_back({TStatement::Index, "delete from t where k = 1", "", "", "i"});
    const kivdiff::TOutcome outcome = kivdiff::RunCase(statements, nullptr);
    EXPECT_EQ(outcome.At, statements.size() - 1);
    EXPECT_EQ(outcome.Kind, "wrong rows");
    EXPECT_EQ(kivdiff::Shrink(statements, outcome.At).size(), 4u);
  }
  // The same query on both sides agrees, unordered whatever the row order.
  std::vector<TStatement> statements = Fixture();
  statements.push_back(
      {TStatement::Query, "select k, v from t order by 1 desc", "select k, v from t", "", "q"});
  EXPECT_EQ(kivdiff::RunCase(statements, nullptr).Message, "");
}

// Random cases from fixed seeds for KIV_DIFF_SECONDS seconds (default 20):
// every disagreement between the engine and SQLite, and every metamorphic
// check that fails, is reported with its seed and its shrunk statements.
TEST(KivDiffTest, RandomCasesAgreeWithSqlite) {
  const char* env = std::getenv("KIV_DIFF_SECONDS");
  const double seconds = env ? std::atof(env) : 20.0;
  const auto start = std::chrono::steady_clock::now();
  kivdiff::TStats stats;
  int reported = 0;
  for (uint64_t seed = 1;; ++seed) {
    if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds)
      break;
    const kivdiff::TCase c = kivdiff::Generate(seed);
    ++stats.Cases;
    const kivdiff::TOutcome outcome = kivdiff::RunCase(c.Statements, &stats);
    if (outcome.Message.empty()) continue;
    if (!kivdiff::KnownFault(outcome, c.Statements[outcome.At]).empty()) continue;
    const auto shrunk = kivdiff::Shrink(c.Statements, outcome.At);
    ++stats.Findings;
    if (reported++ < 5)
      ADD_FAILURE() << "seed " << seed << ": " << outcome.Kind << "\n"
                    << kivdiff::Describe(shrunk) << kivdiff::RunCase(shrunk, nullptr).Message;
  }
  long queries = 0;
  for (const auto& [label, count] : stats.Ran) queries += count;
  std::printf("%ld cases, %ld statements, %ld rejected by both, %ld disagreements\n", stats.Cases,
              queries, stats.BothFailed, stats.Findings);
  // Nearly every generated statement must run: a generator whose output
  // both sides reject tests nothing.
  EXPECT_GT(stats.Cases, 0);
  EXPECT_LT(stats.BothFailed * 20, queries);
  EXPECT_EQ(stats.Findings, 0);
}

}  // namespace
