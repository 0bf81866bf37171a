// SELECT: a FROM list handed to the join planner as one inner join.
//
// Inner joins written with JOIN ... ON (and CROSS JOIN) are taken apart into
// their sides, their ON conditions joining WHERE: for an inner join both
// are filters over the same rows. Outer joins, USING and NATURAL, derived
// tables and an ON holding a sub-query stay whole, as one item each.
#include <utility>

#include "eval/KivExpressions.h"
#include "eval/KivJoinPlan.h"
#include "eval/KivRelationalAlgebra.h"
#include "sql/KivSQLProcessor.h"

namespace {

// An ON condition taken apart with its join, and the items of that join
// (items [First, End) of the list).
struct TOnPart {
  const TKivExpression* On = nullptr;  // not owned: the statement's
  size_t First = 0;
  size_t End = 0;
};

bool TakenApart(const TKivTableReference& reference) {
  if (reference.Kind != trkJoin || reference.Natural || !reference.UsingNames.empty()) return false;
  if (reference.JoinKind != jkInner && reference.JoinKind != jkCross) return false;
  return reference.OnCondition == nullptr || reference.OnCondition->IsEmpty() ||
         !KivHasSubQuery(*reference.OnCondition->Root());
}

// Whether every field of an ON names a column of exactly one item, and that
// item lies inside its own join (where the two-way join would look for it).
bool OnResolves(const TOnPart& part, const std::vector<std::unique_ptr<TKivAO>>& items) {
  bool resolves = true;
  part.On->Root()->VisitFieldName([&](TKivExprNodeField& field) {
    int32_t inside = 0;
    int32_t everywhere = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      int32_t column = -1;
      const int32_t found = items[i]->FindExprField(field.FieldName(), field.TableName(), column);
      everywhere += found;
      if (i >= part.First && i < part.End) inside += found;
    }
    if (inside != 1 || everywhere != 1) resolves = false;
    return true;
  });
  return resolves;
}

}  // namespace

std::unique_ptr<TKivAO> TKivSQLSelect::BuildPlannedSource(TKivExpression* where) {
  bool apart = false;
  for (const auto& reference : tables_) apart = apart || TakenApart(*reference);
  if (tables_.size() < 2 && !apart) return nullptr;

  std::vector<std::unique_ptr<TKivAO>> items;
  std::vector<TOnPart> onParts;
  // Depth first, left before right: the items come in the order of the
  // columns of the two-way joins they replace.
  auto collect = [&](auto& self, TKivTableReference& reference) -> void {
    if (!TakenApart(reference)) {
      items.push_back(BuildReference(reference));
      return;
    }
    const size_t first = items.size();
    self(self, *reference.Left);
    self(self, *reference.Right);
    if (reference.OnCondition != nullptr && !reference.OnCondition->IsEmpty())
      onParts.push_back({reference.OnCondition.get(), first, items.size()});
  };
  for (const auto& reference : tables_) collect(collect, *reference);
  // As in the two-way chain: aliases stand for their fields once the items
  // tell which names are columns (resolving is idempotent, so a fallback to
  // the chain may resolve again).
  if (!selectAll_) {
    if (where != nullptr) ResolveAliases(*where, items);
    if (having_) ResolveAliases(*having_, items);
  }

  // A name the two-way joins would resolve otherwise (or report) keeps them.
  if (!TKivAOMultiJoin::Applies(items, where)) return nullptr;
  for (const TOnPart& part : onParts)
    if (!OnResolves(part, items)) return nullptr;

  auto join = std::make_unique<TKivAOMultiJoin>(std::move(items));
  if (!onParts.empty()) {
    // Each tree takes a copy: the parsed ON conditions serve every execution.
    std::unique_ptr<TKivExpression> on = NewExpression();
    on->CopySettingsFrom(*onParts.front().On);
    if (onParts.size() == 1) {
      on->SetRoot(onParts.front().On->Root()->Clone());
    } else {
      auto conjunction = std::make_unique<TKivExprNodeBoolean>(eocAnd);
      for (const TOnPart& part : onParts) conjunction->AddOperand(part.On->Root()->Clone());
      on->SetRoot(std::move(conjunction));
    }
    join->SetCondition(std::move(on));
  }
  return join;
}
