// SELECT: the operator of a join written in the FROM clause.
#include <utility>

#include "eval/KivExpressions.h"
#include "eval/KivRelationalAlgebra.h"
#include "sql/KivSQLProcessor.h"

namespace {

TKivExprJoinKind ExprJoinKindOf(TKivJoinKind kind) {
  switch (kind) {
    case jkLeft:
      return ejkLeftOuter;
    case jkRight:
      return ejkRightOuter;
    case jkFull:
      return ejkFullOuter;
    case jkCross:
    case jkInner:
      break;
  }
  return ejkInner;
}

}  // namespace

std::unique_ptr<TKivAO> TKivSQLSelect::BuildJoin(TKivTableReference& reference) {
  std::unique_ptr<TKivAO> left = BuildReference(*reference.Left);
  std::unique_ptr<TKivAO> right = BuildReference(*reference.Right);
  const TKivExprJoinKind kind = ExprJoinKindOf(reference.JoinKind);
  TKivJoinClause clause;
  clause.Natural = reference.Natural;
  clause.UsingNames = reference.UsingNames;
  // Each tree takes a copy: the parsed ON condition serves every execution.
  std::unique_ptr<TKivExpression> on;
  std::vector<TKivJoinFieldPair> pairs;
  if (reference.OnCondition && !reference.OnCondition->IsEmpty()) {
    on = NewExpression();
    on->SetRoot(reference.OnCondition->Root()->Clone());
    on->FlattenRootAnd();
    pairs = on->ExtractJoinConditions(*left, *right);
    if (on->IsEmpty()) on.reset();
  }
  if (kind != ejkInner) {
    // In an outer join the rest of ON decides which rows pair up; it never
    // removes a row of the side that is kept whole.
    clause.MatchCondition = std::move(on);
    return std::make_unique<TKivAOJoin>(std::move(left), std::move(right), kind, std::move(pairs),
                                        std::move(clause));
  }
  auto join = std::make_unique<TKivAOJoin>(std::move(left), std::move(right), kind,
                                           std::move(pairs), std::move(clause));
  // In an inner join ON is a filter like WHERE: each part goes to the
  // operator that can test it first; a part no operator knows stays with
  // the join, whose binding then names the unknown field.
  if (on != nullptr) {
    on->AssignToOperator(*join, false);
    if (!on->IsEmpty()) join->SetMatchCondition(std::move(on));
  }
  return join;
}

bool TKivSQLSelect::FromMayBeOmitted() const {
  if (selectAll_) return false;
  const bool clauseFollows = Is(tktNone) || Is(tktRightParenthesis) || IsWord(rwWhere) ||
                             IsWord(rwGroup) || IsWord(rwHaving) || IsWord(rwOrder) ||
                             IsWord(rwUnion) || IsWord(rwExcept) || IsWord(rwMinus) ||
                             IsWord(rwIntersect) || AtLimit();
  if (!clauseFollows) return false;
  for (const TKivSelectListItem& item : selectList_) {
    if (!item.IsExpression || item.Expression == nullptr || item.Expression->IsEmpty())
      return false;
    bool namesField = false;
    item.Expression->Root()->VisitFieldName([&](TKivExprNodeField&) {
      namesField = true;
      return true;
    });
    if (namesField) return false;
  }
  return true;
}
