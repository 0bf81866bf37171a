// Deep copies of expression trees. The parser keeps the first parse of a
// parenthesised primary or a function call and hands out copies of it when
// backtracking asks for the same tokens again, which keeps parsing linear in
// the statement's length.
#include "eval/KivExpressions.h"

std::unique_ptr<TKivExprNode> TKivExprNode::Clone() const {
  std::unique_ptr<TKivExprNode> copy = CloneEmpty();
  copy->Operator = Operator;
  copy->CaseInsensitive = CaseInsensitive;
  copy->PartialCompare = PartialCompare;
  copy->IsParameter = IsParameter;
  copy->ParamNameHash = ParamNameHash;
  copy->value_.Assign(value_, true);
  copy->operands_.reserve(operands_.size());
  // Recursion is bounded by the tree's depth, which the parser limits;
  // chains of one operator are a single node however long they are.
  for (const auto& operand : operands_) copy->operands_.push_back(operand->Clone());
  return copy;
}

std::unique_ptr<TKivExprNode> TKivExprNodeConst::CloneEmpty() const {
  return std::make_unique<TKivExprNodeConst>();
}

std::unique_ptr<TKivExprNode> TKivExprNodeField::CloneEmpty() const {
  return std::make_unique<TKivExprNodeField>(tableName_, fieldName_);
}

std::unique_ptr<TKivExprNode> TKivExprNodeComparison::CloneEmpty() const {
  auto copy = std::make_unique<TKivExprNodeComparison>(Operator);
  copy->SqlNulls = SqlNulls;
  return copy;
}

std::unique_ptr<TKivExprNode> TKivExprNodeBoolean::CloneEmpty() const {
  return std::make_unique<TKivExprNodeBoolean>(Operator);
}

std::unique_ptr<TKivExprNode> TKivExprNodeArithmetic::CloneEmpty() const {
  return std::make_unique<TKivExprNodeArithmetic>(Operator);
}

std::unique_ptr<TKivExprNode> TKivExprNodeIsNullFunction::CloneEmpty() const {
  return std::make_unique<TKivExprNodeIsNullFunction>();
}

std::unique_ptr<TKivExprNode> TKivExprNodeStringFunction::CloneEmpty() const {
  return std::make_unique<TKivExprNodeStringFunction>(Operator);
}

std::unique_ptr<TKivExprNode> TKivExprNodeAggregated::CloneEmpty() const {
  return std::make_unique<TKivExprNodeAggregated>(Operator, distinct_);
}

std::unique_ptr<TKivExprNode> TKivExprNodeCast::CloneEmpty() const {
  return std::make_unique<TKivExprNodeCast>(targetType_, targetSize_);
}

std::unique_ptr<TKivExprNode> TKivExprNodeFunction::CloneEmpty() const {
  return std::make_unique<TKivExprNodeFunction>(Kind(), Operator, name_, extra_);
}
