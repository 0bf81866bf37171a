// Sub-query nodes: running the plan the SQL layer gave them, keeping the
// result while the outer values stay the same, and the three-valued logic
// of IN over a sub-query.
#include <algorithm>
#include <memory>
#include <utility>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivExpressions.h"

namespace {

constexpr int32_t kErrSubQueryColumns = 31103;

// Whether a kept outer value still holds for this row: the same type and
// value, a NULL matching only a NULL.
bool SameOuterValue(const TKivVariant& kept, const TKivVariant& now) {
  if (kept.IsNull() || now.IsNull()) return kept.IsNull() && now.IsNull();
  return kept.DataType() == now.DataType() && kept.Compare(now, false, false, false) == crEqual;
}

}  // namespace

TKivExprNodeSubQuery::TKivExprNodeSubQuery(TKivExprNodeKind kind, uint8_t op, std::string sqlText,
                                           std::vector<TPlace> places)
    : TKivExprNodeSubQuery(
          kind, op,
          std::make_shared<const TSource>(TSource{std::move(sqlText), std::move(places)})) {}

TKivExprNodeSubQuery::TKivExprNodeSubQuery(TKivExprNodeKind kind, uint8_t op,
                                           std::shared_ptr<const TSource> source)
    : TKivExprNode(kind, op), source_(std::move(source)) {}

TKivExprNodeSubQuery::~TKivExprNodeSubQuery() = default;

void TKivExprNodeSubQuery::SetPlan(std::unique_ptr<TKivSubQueryPlan> plan) {
  plan_ = std::move(plan);
  evaluated_ = false;
}

void TKivExprNodeSubQuery::Refresh() {
  if (plan_ == nullptr) {
    RaiseNotSupported(Operator == eocExists     ? "EXISTS sub-query"
                      : Operator == eocSubQuery ? "scalar sub-query"
                                                : "IN sub-query");
  }
  std::vector<const TKivVariant*> outer;
  for (size_t i = FirstOuterOperand(); i < OperandCount(); ++i)
    outer.push_back(&Operand(i)->Evaluate());
  if (evaluated_ && outer.size() == lastOuter_.size()) {
    bool same = true;
    for (size_t i = 0; i < outer.size() && same; ++i)
      same = SameOuterValue(lastOuter_[i], *outer[i]);
    if (same) return;
  }
  if (Operator != eocExists && plan_->ColumnCount() != 1)
    KivRaiseFmt(kErrSubQueryColumns, KivMsg::kSubqueryColumnCount, {plan_->ColumnCount()});

  // A failed run keeps nothing: the next evaluation runs again.
  evaluated_ = false;
  switch (Operator) {
    case eocSubQuery: {
      int64_t rows = 0;
      plan_->Run(outer, [&](const TKivVariant& v) {
        if (++rows > 1) return false;
        scalar_.Assign(v, true);
        return true;
      });
      if (rows == 0) KivRaise(10848, KivMsg::kSubqueryNoRows);
      if (rows > 1) KivRaise(10849, KivMsg::kSubqueryMultipleRows);
      break;
    }
    case eocExists:
      exists_ = false;
      plan_->Run(outer, [&](const TKivVariant&) {
        exists_ = true;
        return false;
      });
      break;
    default:
      inValues_.clear();
      inHasNull_ = false;
      plan_->Run(outer, [&](const TKivVariant& v) {
        if (v.IsNull()) {
          inHasNull_ = true;
        } else {
          inValues_.emplace_back();
          inValues_.back().Assign(v, true);
        }
        return true;
      });
      // Sorted once, so each tested row costs a binary search, not a scan.
      std::sort(inValues_.begin(), inValues_.end(),
                [this](const TKivVariant& a, const TKivVariant& b) {
                  return a.Compare(b, true, false, CaseInsensitive != 0) == crLess;
                });
      break;
  }
  lastOuter_.resize(outer.size());
  for (size_t i = 0; i < outer.size(); ++i) lastOuter_[i].Assign(*outer[i], true);
  evaluated_ = true;
}

const TKivVariant& TKivExprNodeSubQuery::Evaluate() {
  if (Operator == eocSubQuery) {
    Refresh();
    CopyIntoValue(scalar_);
    return value_;
  }
  if (Operator == eocExists) {
    Refresh();
    SetLogicalResult(exists_);
    return value_;
  }
  const TKivVariant& tested = Operand(0)->Evaluate();
  Refresh();
  // Three-valued: a match decides; without one, a NULL on either side
  // leaves the answer unknown; an empty result decides false.
  bool found = false;
  bool unknown = false;
  if (!inValues_.empty() || inHasNull_) {
    if (tested.IsNull()) {
      unknown = true;
    } else {
      const bool ignoreCase = CaseInsensitive != 0;
      const auto at = std::lower_bound(inValues_.begin(), inValues_.end(), tested,
                                       [ignoreCase](const TKivVariant& v, const TKivVariant& t) {
                                         return v.Compare(t, true, false, ignoreCase) == crLess;
                                       });
      found = at != inValues_.end() && tested.Compare(*at, true, false, ignoreCase) == crEqual;
      unknown = !found && inHasNull_;
    }
  }
  if (unknown) {
    SetNullResult();
  } else {
    SetLogicalResult(Operator == eocSubQueryIn ? found : !found);
  }
  return value_;
}

uint8_t TKivExprNodeSubQuery::GetDataType() {
  if (Operator != eocSubQuery) return aftBoolean;
  // The column type is known once the SQL layer has prepared the query.
  if (plan_ == nullptr) KivRaise(30283, KivMsg::kCannotDetermineExpressionType);
  return plan_->ColumnType();
}

int32_t TKivExprNodeSubQuery::GetDataSize() {
  if (Operator != eocSubQuery || plan_ == nullptr) return 0;
  return IsStringType(AdvancedToBaseType(plan_->ColumnType())) ? plan_->ColumnSize() : 0;
}

std::unique_ptr<TKivExprNode> TKivExprNodeSubQuery::CloneEmpty() const {
  // make_unique cannot reach the private constructor.
  return std::unique_ptr<TKivExprNode>(new TKivExprNodeSubQuery(Kind(), Operator, source_));
}

bool KivHasSubQuery(const TKivExprNode& node) {
  const TKivExprNodeKind kind = node.Kind();
  if (kind == TKivExprNodeKind::SubQuery || kind == TKivExprNodeKind::SubQueryIn ||
      kind == TKivExprNodeKind::SubQueryExists)
    return true;
  for (size_t i = 0; i < node.OperandCount(); ++i)
    if (KivHasSubQuery(*node.Operand(i))) return true;
  return false;
}
