// Conditional values: CASE (searched and simple), COALESCE and NULLIF.
#include <algorithm>
#include <cstring>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivExpressions.h"

namespace {

// The truth of a condition's non-NULL value (LOGICAL, or a number).
bool Truth(const TKivVariant& v) {
  if (v.DataType() == bftLogical && v.DataSize() >= 2) {
    int16_t word = 0;
    std::memcpy(&word, v.Data(), sizeof word);
    return word != 0;
  }
  return v.AsLogical();
}

bool IsNullConstant(TKivExprNode& node) {
  return node.Kind() == TKivExprNodeKind::Const && node.Value().IsNull();
}

}  // namespace

TKivExprNodeConditional::TKivExprNodeConditional(uint8_t op, bool hasElse)
    : TKivExprNode(TKivExprNodeKind::Conditional, op), hasElse_(hasElse) {}

bool TKivExprNodeConditional::IsResultOperand(size_t i) const {
  switch (Operator) {
    case eocCase:
      // condition, result, condition, result, ..., [else]
      return i % 2 == 1 || (hasElse_ && i + 1 == OperandCount());
    case eocCaseSimple:
      // subject, candidate, result, ..., [else]
      return (i > 0 && i % 2 == 0) || (hasElse_ && i + 1 == OperandCount());
    case eocNullIf:
      return i == 0;
    default:  // COALESCE
      return true;
  }
}

const TKivVariant& TKivExprNodeConditional::NullResult() {
  if (!nullTypeKnown_) {
    // A node whose branches have no common type still answers NULL; the
    // type only matters to whoever stores the value.
    try {
      nullType_ = AdvancedToBaseType(GetDataType());
    } catch (const EKivException&) {
      nullType_ = bftUnknown;
    }
    nullTypeKnown_ = true;
  }
  if (value_.DataType() == nullType_) {
    value_.SetNull();
  } else {
    value_.Clear(nullType_);
  }
  return value_;
}

const TKivVariant& TKivExprNodeConditional::Evaluate() {
  const size_t count = OperandCount();
  const size_t pairsEnd = hasElse_ ? count - 1 : count;
  switch (Operator) {
    case eocCase:
      for (size_t i = 0; i + 1 < pairsEnd; i += 2) {
        const TKivVariant& condition = Operand(i)->Evaluate();
        if (!condition.IsNull() && Truth(condition)) {
          CopyIntoValue(Operand(i + 1)->Evaluate());
          return value_;
        }
      }
      break;
    case eocCaseSimple: {
      const TKivVariant& subject = Operand(0)->Evaluate();
      if (subject.IsNull()) break;  // NULL equals no candidate
      for (size_t i = 1; i + 1 < pairsEnd; i += 2) {
        const TKivVariant& candidate = Operand(i)->Evaluate();
        if (candidate.IsNull()) continue;
        if (subject.Compare(candidate, true, false, CaseInsensitive != 0) == crEqual) {
          CopyIntoValue(Operand(i + 1)->Evaluate());
          return value_;
        }
      }
      break;
    }
    case eocCoalesce:
      for (size_t i = 0; i < count; ++i) {
        const TKivVariant& v = Operand(i)->Evaluate();
        if (!v.IsNull()) {
          CopyIntoValue(v);
          return value_;
        }
      }
      return NullResult();
    case eocNullIf: {
      const TKivVariant& first = Operand(0)->Evaluate();
      if (first.IsNull()) return NullResult();
      const TKivVariant& second = Operand(1)->Evaluate();
      if (!second.IsNull() && first.Compare(second, true, false, CaseInsensitive != 0) == crEqual)
        return NullResult();
      CopyIntoValue(Operand(0)->Value());
      return value_;
    }
    default:
      KivRaiseFmt(30121, KivMsg::kUnknownOperator, {ExprOperatorText(Operator)});
  }
  if (hasElse_) {
    CopyIntoValue(Operand(count - 1)->Evaluate());
    return value_;
  }
  return NullResult();
}

uint8_t TKivExprNodeConditional::GetDataType() {
  // The common type of the branches that can carry a value; NULL constants
  // fit any type and take no part, unless there is nothing else.
  uint8_t type = aftUnknown;
  bool any = false;
  for (size_t i = 0; i < OperandCount(); ++i) {
    if (!IsResultOperand(i) || IsNullConstant(*Operand(i))) continue;
    const uint8_t next = Operand(i)->GetDataType();
    if (!any) {
      type = next;
      any = true;
      continue;
    }
    const uint8_t baseLeft = AdvancedToBaseType(type);
    const uint8_t baseRight = AdvancedToBaseType(next);
    const uint8_t common = CommonBaseType(baseLeft, baseRight);
    if (common == bftUnknown) KivRaise(30283, KivMsg::kCannotDetermineExpressionType);
    if (baseLeft == common) continue;
    type = baseRight == common ? next : static_cast<uint8_t>(BaseToAdvancedType(common));
  }
  if (!any) return BaseToAdvancedType(bftSignedInt32);  // the type of the NULL constant
  if (type == aftUnknown) KivRaise(30283, KivMsg::kCannotDetermineExpressionType);
  return type;
}

int32_t TKivExprNodeConditional::GetDataSize() {
  if (!IsStringType(AdvancedToBaseType(GetDataType()))) return 0;
  // Room for the longest branch; a branch of unknown length gets the room
  // of an unsized string.
  int32_t size = 0;
  for (size_t i = 0; i < OperandCount(); ++i) {
    if (!IsResultOperand(i) || IsNullConstant(*Operand(i))) continue;
    const uint8_t base = AdvancedToBaseType(Operand(i)->GetDataType());
    const int32_t branch = IsStringType(base) ? Operand(i)->GetDataSize() : MaxTextLength(base);
    if (branch <= 0) return 1024;
    size = std::max(size, branch);
  }
  return size > 0 ? size : 1024;
}

std::unique_ptr<TKivExprNode> TKivExprNodeConditional::CloneEmpty() const {
  return std::make_unique<TKivExprNodeConditional>(Operator, hasElse_);
}
