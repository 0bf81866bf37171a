// A differential query tester: random schemas, data and statements run on
// the engine's in-memory database and on an in-memory SQLite database side
// by side, plus checks on the engine alone whose answer follows from another
// query (metamorphic checks). Used by the short run in the test suite
// (KivDiffTest.cpp) and by the long run by hand (KivDiffRun.cpp).
//
// A case is one seed: its statements (schema, rows, indexes, queries, DML,
// checks) follow from the seed alone, so a failing case is replayed by its
// seed. The generator produces only what both systems must agree on under
// the engine's documented dialect; where the dialect's NULL and text rules
// differ from SQLite's, the SQLite text of a statement is written so that
// it computes the engine's rule (each such rewrite says which rule it
// follows). A disagreement is shrunk by dropping statements while it stays.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kivdiff {

// One statement in both dialects. Kind says what is checked:
//   Setup   - run on both; a failure on either side is a finding
//   Query   - a SELECT on both, results compared (multiset, or in order when
//             Ordered)
//   Dml     - UPDATE/DELETE/INSERT ... SELECT on both, then the table it
//             writes read whole on both and compared
//   Index   - CREATE INDEX on both, then every query since the last DML
//             re-run on the engine and compared with the engine's own
//             answer without the index
//   Meta    - engine only: Engine and Other are two queries whose results
//             must be equal multisets
struct TStatement {
  enum EKind { Setup, Query, Dml, Index, Meta };
  EKind Kind = Setup;
  std::string Engine;
  std::string Sqlite;  // for Meta: the second engine query
  std::string Table;   // Dml: the table to read back
  std::string Label;   // statistics: the query's shape (join, group, setop...)
  bool Ordered = false;
};

struct TCase {
  uint64_t Seed = 0;
  std::vector<TStatement> Statements;
};

// Builds the case of a seed.
TCase Generate(uint64_t seed);

// What a case run found: empty Message when the statements agreed.
struct TOutcome {
  std::string Message;  // the first disagreement, with both answers
  size_t At = 0;        // index of the statement that disagreed
  std::string Kind;     // wrong rows, wrong error, crash (never returned), ...
  // Both answered, and the engine's rows with duplicates dropped are
  // SQLite's rows: the engine kept rows a duplicate test should have merged.
  bool OnlyDuplicates = false;
};

// Counters of a run: statements run per label and kind, disagreements.
struct TStats {
  std::map<std::string, long> Ran;
  long Cases = 0;
  long BothFailed = 0;  // both sides rejected a statement (counted, not a finding)
  long Findings = 0;
};

// Runs the statements on both systems from an empty database; stops at the
// first disagreement. `stats` may be null.
TOutcome RunCase(const std::vector<TStatement>& statements, TStats* stats);

// The smallest list of statements (a sub-list of `statements`, the
// disagreeing one kept last) that still disagrees at its last statement.
std::vector<TStatement> Shrink(std::vector<TStatement> statements, size_t failingAt);

// The statements as a script on the engine (what a regression case holds),
// with the SQLite text beside each where it differs.
std::string Describe(const std::vector<TStatement>& statements);

// Faults already found and recorded as regression scripts: a disagreement
// that is one of them is named (and counted, not reported again); "" for
// any other. `statement` is the one that disagreed.
std::string KnownFault(const TOutcome& outcome, const TStatement& statement);

}  // namespace kivdiff
