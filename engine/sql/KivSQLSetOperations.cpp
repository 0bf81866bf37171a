// Query expressions with UNION, INTERSECT, EXCEPT and MINUS: the sort of the
// whole expression.
#include <string>
#include <utility>
#include <vector>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivRelationalAlgebra.h"
#include "sql/KivSQLProcessor.h"

namespace {
constexpr int32_t kErrOrderByIndex = 31243;
constexpr int32_t kErrLaterInto = 31245;
}  // namespace

void TKivSQLUnion::RefuseLaterInto(const TKivQueryExprNode& node,
                                   const TKivQueryExprNode& first) const {
  if (node.Kind != qekSelect) {
    RefuseLaterInto(*node.Left, first);
    RefuseLaterInto(*node.Right, first);
    return;
  }
  // Only the first SELECT's target receives the combined rows; a target
  // named further on would silently stay unwritten.
  if (&node == &first || node.Select->IntoTableName().empty()) return;
  KivRaiseFmt(kErrLaterInto, KivMsg::kIntoInLaterSelect,
              {node.Select->intoLine_, node.Select->intoColumn_});
}

std::unique_ptr<TKivAO> TKivSQLUnion::BuildCombined() {
  // The last SELECT parsed the ORDER BY that ends the statement; it belongs
  // to the combined rows, so that SELECT's own tree is built without it.
  TKivQueryExprNode* last = root_.get();
  while (last->Kind != qekSelect) last = last->Right.get();
  TKivSQLSelect& select = *last->Select;
  std::vector<TKivSortSpecification> sort = std::move(select.sort_);
  std::string indexName = std::move(select.orderIndexName_);
  // So is its LIMIT.
  const int64_t limitCount = std::exchange(select.limitCount_, -1);
  const int64_t limitOffset = std::exchange(select.limitOffset_, -1);
  select.sort_.clear();
  select.orderIndexName_.clear();
  std::unique_ptr<TKivAO> tree;
  try {
    tree = BuildNode(*root_);
  } catch (...) {
    select.sort_ = std::move(sort);
    select.orderIndexName_ = std::move(indexName);
    select.limitCount_ = limitCount;
    select.limitOffset_ = limitOffset;
    throw;
  }
  // Kept for the next execution, which builds the tree again.
  select.sort_ = sort;
  select.orderIndexName_ = indexName;
  select.limitCount_ = limitCount;
  select.limitOffset_ = limitOffset;
  if (limitCount >= 0)
    tree->SetRowLimit(limitOffset >= 0 ? limitOffset : limitCount,
                      limitOffset >= 0 ? limitCount : -1);
  if (!indexName.empty())
    KivRaiseFmt(kErrOrderByIndex, KivMsg::kIndexNotInTable, {indexName, "UNION"});
  if (!sort.empty()) tree->SetSortSpecification(sort, "");
  return tree;
}
