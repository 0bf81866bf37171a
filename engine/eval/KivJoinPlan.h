// The inner join of several FROM items, planned as a whole.
//
// A FROM list of several items (tables, derived tables, joins written with
// JOIN, which stay whole) joined by WHERE becomes one TKivAOMultiJoin
// instead of a left-deep chain of two-way joins in FROM order: that chain
// multiplies neighbours that no condition connects (a shuffled chain of 20
// ten-row tables built products of millions of rows). The operator plans
// the order from the conditions it is handed and computes the rows the
// chain would give, in the chain's order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "eval/KivRelationalAlgebra.h"

// One line of a plan as EXPLAIN shows it.
struct TKivPlanStep {
  int32_t Step = 0;       // 1, 2, ... in the order the rows are found
  std::string Table;      // the item: table alias or name, "(a join b)", ...
  std::string Access;     // "scan", "hash" (on the equalities), "cross" (product)
  std::string Condition;  // what the step tests, as written; empty when nothing
};

// ---------------------------------------------------------------------------
// TKivAOMultiJoin: inner join of n >= 2 operators (owned). Its columns copy
// the items' columns in FROM order, exactly as the left-deep chain's do, so
// field search, ambiguity and "*" give the same answers.
//
// Planning (at Open, or by Plan() for EXPLAIN) splits the condition it was
// handed (the WHERE parts that its columns resolve) at its top-level ANDs:
//   - a part that reads one item goes down to that item (a table then
//     filters its scan, or uses an index);
//   - an equality between fields of two items is an edge of the join graph;
//   - any other part is tested as soon as every item it reads is bound.
// The order starts at an item narrowed by "field = constant" (else by any
// condition, else the first item) and follows the edges, preferring
// narrowed, then filtered items, then FROM order; an item no edge reaches
// from the bound ones starts a cross product, which only a query without a
// connecting condition gets. Each step after the first looks its rows up in
// a hash of the step's key values (all edges to bound items).
//
// Execution copies each item's rows once (only the columns anyone reads),
// finds the matching combinations depth-first, then sorts them by the
// items' row positions in FROM order: the order in which the left-deep
// chain delivers them (its left rows in order, each with its matches in
// right-row order). Memory: the copies plus one position per item per
// result row. A plan that starts at the first item reads that item row by
// row instead, sorting each row's matches only. Key equality is the two-way join's: NULL never
// matches, numbers compare by value.
//
// REQUIRES: the items' columns were not searched through the operator for
// anything else before it was built.
// ---------------------------------------------------------------------------
class TKivAOMultiJoin : public TKivAO {
 public:
  explicit TKivAOMultiJoin(std::vector<std::unique_ptr<TKivAO>> items);
  ~TKivAOMultiJoin() override;

  // Whether the planner can take a FROM list over `where`: every field the
  // condition names is found in exactly one item, or in none (an outer
  // reference, or a name that fails later as it would anyway). A name
  // several items know keeps the chain, which reports or resolves it as
  // it always did.
  static bool Applies(const std::vector<std::unique_ptr<TKivAO>>& items,
                      const TKivExpression* where);

  // Plans (once) and describes the steps in order.
  std::vector<TKivPlanStep> Plan();

  int32_t FindFields(std::string_view fieldName, std::string_view tableName, bool plainSearch,
                     TKivIntegerArray& result) override;
  void CollectParams(std::vector<TKivExprNodeConst*>& params) override;
  void LockSources() override;
  void UnlockSources() override;
  size_t ItemCount() const { return items_.size(); }

 protected:
  void BeforeOpen() override;
  void Execute() override;
  void FirstSource() override;
  void NextSource() override;
  bool SourceEof() override;
  void ReadSourceColumn(TKivVariant& value, int32_t columnNo, const TKivFieldLink& link) override;

 private:
  struct TItem;
  struct TEdge;
  struct TStep;
  void SplitCondition();
  void Order();
  // Opens the item; copies all its rows, or (allRows false) makes room for
  // one row, which NextGroup fills.
  void BufferItem(TItem& item, bool allRows);
  // Streaming: the first item's next row that has matches, the matches
  // found and sorted; false at the end of its rows.
  bool NextGroup();
  // order_ := the positions of found_'s rows in the chain's order.
  void SortFound();
  void BuildHash(TStep& step);
  void Enumerate(size_t k);
  int32_t ItemOfColumn(int32_t column) const;

  std::vector<std::unique_ptr<TItem>> items_;  // FROM order
  std::vector<int32_t> itemOfColumn_;          // own column -> item (copies included)
  std::vector<TEdge> edges_;
  std::vector<std::unique_ptr<TStep>> steps_;  // plan order
  bool planned_ = false;
  // Matching rows: items_.size() row positions each, FROM order; order_
  // lists them sorted.
  std::vector<int32_t> found_;
  std::vector<size_t> order_;
  std::vector<int32_t> bound_;        // positions of the combination being built
  const int32_t* current_ = nullptr;  // positions of the row being read
  size_t row_ = 0;
  bool stream_ = false;  // the plan starts at the first item (see Execute)
};

// The steps of an operator tree as EXPLAIN shows them, in the order the
// rows are found: the planned join's steps, a table's scan with the
// condition it filters by, a two-way join (an outer join, or a FROM list
// the planner leaves to the chain) after its sides, grouping, set
// operations. Plans the planned joins it meets (their conditions move).
std::vector<TKivPlanStep> KivDescribePlan(TKivAO& root);

// ---------------------------------------------------------------------------
// TKivAOPlanRows: the result of EXPLAIN, one row per step: step (integer),
// "table", access, "condition" (texts of at most 255 characters). Always
// materialises; owns nothing but the lines.
// ---------------------------------------------------------------------------
class TKivAOPlanRows : public TKivAO {
 public:
  TKivAOPlanRows(std::vector<TKivPlanStep> steps, std::string_view sessionName);

 protected:
  void FirstSource() override { row_ = 0; }
  void NextSource() override { ++row_; }
  bool SourceEof() override { return row_ >= steps_.size(); }
  void ReadSourceColumn(TKivVariant& value, int32_t columnNo, const TKivFieldLink& link) override;

 private:
  std::vector<TKivPlanStep> steps_;
  size_t row_ = 0;
};
