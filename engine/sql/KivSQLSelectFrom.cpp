// SELECT: the operator of a join written in the FROM clause.
#include <utility>

#include "eval/KivExpressions.h"
#include "eval/KivRelationalAlgebra.h"
#include "sql/KivSQLProcessor.h"
#include "sql/KivSQLSubQuery.h"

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
  auto join = std::make_unique<TKivAOJoin>(std::move(left), std::move(right), kind,
                                           std::vector<TKivJoinFieldPair>(), std::move(clause));
  if (!reference.OnCondition || reference.OnCondition->IsEmpty()) return join;
  // Each tree takes a copy: the parsed ON condition serves every execution.
  std::unique_ptr<TKivExpression> on = NewExpression();
  on->SetRoot(reference.OnCondition->Root()->Clone());
  on->FlattenRootAnd();
  // Its sub-queries get their plans and outer fields before it is split:
  // where a part can go depends on the fields it reads.
  KivBindJoinCondition(*this, reference, *on, *join);
  join->AddFieldPairs(on->ExtractJoinConditions(*join->ExprLeftChild(), *join->ExprRightChild()));
  if (on->IsEmpty()) return join;
  if (kind != ejkInner) {
    // In an outer join the rest of ON decides which rows pair up; it never
    // removes a row of the side that is kept whole.
    join->SetMatchCondition(std::move(on));
    return join;
  }
  // In an inner join ON is a filter like WHERE: each part goes to the
  // operator that can test it first; a part no operator knows stays with
  // the join, whose binding then names the unknown field.
  on->AssignToOperator(*join, false);
  if (!on->IsEmpty()) join->SetMatchCondition(std::move(on));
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
