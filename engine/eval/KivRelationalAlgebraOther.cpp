// Joins, unions and grouping. The SELECT command can name them; building one
// is refused with the not-built error until they are written, so a statement
// that needs one fails clearly instead of answering a wrong result.
#include <utility>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivRelationalAlgebra.h"

TKivAOJoin::TKivAOJoin(std::unique_ptr<TKivAO> left, std::unique_ptr<TKivAO> right,
                       TKivExprJoinKind kind, std::vector<TKivJoinFieldPair> /*fieldPairs*/)
    : kind_(kind) {
  left_ = std::move(left);
  right_ = std::move(right);
  KivRaiseFmt(kKivErrJoinNotBuilt, KivMsg::kOperatorNotBuiltYet,
              {"joins (JOIN, or several tables in FROM)"});
}

TKivAOUnion::TKivAOUnion(std::unique_ptr<TKivAO> left, std::unique_ptr<TKivAO> right,
                         TKivUnionKind /*kind*/, bool /*removeDuplicates*/, bool /*corresponding*/,
                         std::unique_ptr<TKivFields> /*correspondingBy*/) {
  left_ = std::move(left);
  right_ = std::move(right);
  KivRaiseFmt(kKivErrUnionNotBuilt, KivMsg::kOperatorNotBuiltYet,
              {"UNION, INTERSECT, EXCEPT and MINUS"});
}

TKivAOGroupBy::TKivAOGroupBy(std::unique_ptr<TKivAO> child,
                             std::unique_ptr<TKivFields> /*groupBy*/) {
  left_ = std::move(child);
  KivRaiseFmt(kKivErrGroupByNotBuilt, KivMsg::kOperatorNotBuiltYet,
              {"GROUP BY, HAVING and aggregate functions"});
}
