// EXPLAIN query: the steps the engine would take for a query, as rows
// (step, table, access, condition), without running it.
#pragma once

#include <memory>

#include "sql/KivSQLProcessor.h"

// ---------------------------------------------------------------------------
// TKivSQLExplain: "EXPLAIN" followed by a query expression (a SELECT, or
// SELECTs combined by set operators). Parsing parses the query as its own
// command; each execution builds the query's operator tree, describes it
// and drops it: no table is read. The result is read-only.
// ---------------------------------------------------------------------------
class TKivSQLExplain : public TKivSQLCursorCommand {
 public:
  TKivSQLExplain(TKivLexer& lexer, TKivSQLProcessor& processor);
  ~TKivSQLExplain() override;

  void Parse() override;
  std::unique_ptr<TKivAO> BuildOperatorTree() override;

 private:
  std::unique_ptr<TKivSQLUnion> query_;
};

// Whether the statement starting with `first` is an EXPLAIN.
bool KivIsExplain(const TToken& first);
