// TKivExpression: the dataset's key conditions,
// evaluation on a cursor's records, binding, and the splitting of a WHERE
// condition over an operator tree.
#include <cstring>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivEvalServices.h"
#include "eval/KivExpressions.h"
#include "platform/KivText.h"
#include "storage/KivLocalEngine.h"
#include "value/KivSQLParams.h"

namespace {

// A LOGICAL of at least two bytes is read as a 16-bit word, where any non-zero word is true; every
// other value goes through AsLogical.
bool Truth(const TKivVariant& v) {
  if (v.DataType() == bftLogical && v.DataSize() >= 2) {
    int16_t word = 0;
    std::memcpy(&word, v.Data(), sizeof word);
    return word != 0;
  }
  return v.AsLogical();
}

// Null-safe, so a missing root or operand counts as not an AND.
bool IsAnd(const TKivExprNode* node) {
  return node != nullptr && node->Kind() == TKivExprNodeKind::Boolean && node->Operator == eocAnd;
}

// field <op> value for the dataset's lookups: NULL matches NULL.
std::unique_ptr<TKivExprNode> KeyComparison(const std::string& fieldName, uint8_t op,
                                            const TKivVariant& value, bool caseInsensitive,
                                            bool partial) {
  // SqlNulls 0 makes a NULL key value match a NULL field. The field node has no table name, so it
  // resolves by field name alone when bound to the cursor.
  auto comparison = std::make_unique<TKivExprNodeComparison>(op);
  comparison->SqlNulls = 0;
  comparison->CaseInsensitive = caseInsensitive ? 1 : 0;
  // A prefix match only means something for texts.
  comparison->PartialCompare = partial && IsStringType(value.DataType()) ? 1 : 0;
  comparison->AddOperand(std::make_unique<TKivExprNodeField>("", fieldName));
  auto constant = std::make_unique<TKivExprNodeConst>();
  constant->MutableValue().Assign(value, true);
  comparison->AddOperand(std::move(constant));
  return comparison;
}

}  // namespace

// Programs that use expressions without the dataset layer get the storage
// layer's filter parser and "TEMP" registered before main; storage's slots
// are constant-initialised, so the order of static initialisation between
// libraries does not matter.
namespace {
[[maybe_unused]] const bool kEvalServicesRegistered = (KivRegisterEvalServices(), true);
}  // namespace

// falseValue_ is what EvaluateValue returns for a NULL result when the caller does not keep NULLs.
TKivExpression::TKivExpression() : params_(std::make_unique<TKivSQLParams>()) {
  falseValue_.SetAsLogical(false);
}

TKivExpression::~TKivExpression() = default;

void TKivExpression::CopySettingsFrom(const TKivExpression& other) {
  // Copying from itself returns at once, so the parameter list is never assigned from itself.
  if (&other == this) return;
  CaseInsensitive = other.CaseInsensitive;
  PartialCompare = other.PartialCompare;
  SqlNulls = other.SqlNulls;
  InMemory = other.InMemory;
  DatabaseName = other.DatabaseName;
  SessionName = other.SessionName;
  params_->AssignParams(*other.params_);
}

void TKivExpression::SetRoot(std::unique_ptr<TKivExprNode> root) {
  // Taken scan comparisons record positions in the old tree's root AND, so they are dropped with
  // that tree.
  taken_.clear();
  root_ = std::move(root);
  // Nodes that come from another expression must not read its record slot.
  if (root_ != nullptr) root_->SetRecordBuffer(&record_);
}

// The taken nodes still read this expression's record slot until a new owner's SetRoot re-points
// them.
std::unique_ptr<TKivExprNode> TKivExpression::TakeRoot() {
  taken_.clear();
  return std::move(root_);
}

// --- key conditions ------------------------------------------------------------------------

void TKivExpression::BuildComparisons(TKivCursor& cursor,
                                      std::vector<std::unique_ptr<TKivExprNode>> parts) {
  // With no parts the root is an empty AND, which IsConstantTrue treats as true and IsTrueFor
  // passes. Binding after SetRoot looks every field up in the cursor, so an unknown name raises
  // 30115 here.
  auto conjunction = std::make_unique<TKivExprNodeBoolean>(eocAnd);
  for (auto& part : parts) conjunction->AddOperand(std::move(part));
  SqlNulls = false;
  SetRoot(std::move(conjunction));
  BindToCursor(&cursor);
}

void TKivExpression::BuildKeyCondition(TKivCursor& cursor,
                                       const std::vector<std::string>& fieldNames,
                                       const std::vector<const TKivVariant*>& values) {
  // Fewer values than names gives a partial key: names {A,B,C} and values {1,2} build A = 1 AND B
  // = 2.
  KIV_ASSERT(values.size() <= fieldNames.size());
  std::vector<std::unique_ptr<TKivExprNode>> parts;
  for (size_t i = 0; i < values.size(); ++i)
    parts.push_back(KeyComparison(fieldNames[i], eocEqual, *values[i], CaseInsensitive, false));
  BuildComparisons(cursor, std::move(parts));
}

void TKivExpression::BuildRangeCondition(TKivCursor& cursor,
                                         const std::vector<std::string>& fieldNames,
                                         const std::vector<const TKivVariant*>& startValues,
                                         bool startExclusive,
                                         const std::vector<const TKivVariant*>& endValues,
                                         bool endExclusive) {
  KIV_ASSERT(startValues.size() <= fieldNames.size() && endValues.size() <= fieldNames.size());
  // Start bounds come first, then end bounds, each list pairing with the names from the first one.
  // Example: names {A,B}, start {1}, end {5,7}, both inclusive, give A >= 1 AND A <= 5 AND B <= 7.
  std::vector<std::unique_ptr<TKivExprNode>> parts;
  for (size_t i = 0; i < startValues.size(); ++i)
    parts.push_back(KeyComparison(fieldNames[i], startExclusive ? eocGreater : eocGreaterOrEqual,
                                  *startValues[i], CaseInsensitive, false));
  for (size_t i = 0; i < endValues.size(); ++i)
    parts.push_back(KeyComparison(fieldNames[i], endExclusive ? eocLess : eocLessOrEqual,
                                  *endValues[i], CaseInsensitive, false));
  BuildComparisons(cursor, std::move(parts));
}

void TKivExpression::BuildLocateCondition(TKivCursor& cursor, std::string_view fieldNames,
                                          const std::vector<const TKivVariant*>& values,
                                          bool caseInsensitive, bool partialKey) {
  // Splits on ';' and trims blanks at both ends of each name, dropping empty names. So "A ; ;B"
  // yields {A, B} and takes two values.
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t end = fieldNames.find(';', start);
    std::string_view name = fieldNames.substr(
        start, end == std::string_view::npos ? std::string_view::npos : end - start);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The count is checked after empty names are dropped; the message gets both counts.
  if (names.size() != values.size())
    KivRaiseFmt(30112, KivMsg::kKeyValueCountMismatch, {names.size(), values.size()});
  std::vector<std::unique_ptr<TKivExprNode>> parts;
  for (size_t i = 0; i < values.size(); ++i)
    parts.push_back(KeyComparison(names[i], eocEqual, *values[i], caseInsensitive, partialKey));
  // Unlike the key and range builds, which read CaseInsensitive from the settings, a locate build
  // stores its arguments as the settings.
  CaseInsensitive = caseInsensitive;
  PartialCompare = partialKey;
  BuildComparisons(cursor, std::move(parts));
}

// --- evaluation and binding ----------------------------------------------------------------

const TKivVariant& TKivExpression::EvaluateValue(bool keepNull) {
  if (root_ == nullptr) KivRaise(30110, KivMsg::kValueIsNull);
  const TKivVariant& value = root_->Evaluate();
  // The returned reference is the root's value or falseValue_, valid until the next evaluation.
  if (value.IsNull() && !keepNull) return falseValue_;
  return value;
}

bool TKivExpression::IsTrue() {
  if (root_ == nullptr) KivRaise(30110, KivMsg::kValueIsNull);
  const TKivVariant& value = EvaluateValue(false);
  // Since EvaluateValue(false) already turns NULL into false, a NULL result ends up false here.
  return !value.IsNull() && Truth(value);
}

void TKivExpression::BindToAO(TKivExprOperator* op) {
  // The operator is stored even without a tree. Prepare runs again after binding because a new
  // binding may change operand types.
  ao_ = op;
  if (root_ == nullptr) return;
  root_->BindToAO(op);
  root_->Prepare();
}

void TKivExpression::BindToCursor(TKivCursor* cursor) {
  // A null cursor raises 30202 before any state changes.
  if (cursor == nullptr) KivRaise(30202, KivMsg::kValueIsNull);
  cursor_ = cursor;
  if (root_ == nullptr) return;
  // Each field node gets the address of record_, so a later SetRecordBuffer or IsTrueFor redirects
  // every field by changing one pointer, with no rebinding.
  root_->BindToCursor(cursor, &record_);
  root_->Prepare();
}

void TKivExpression::SetRecordBuffer(const uint8_t* buffer) {
  record_ = buffer;
  if (root_ == nullptr) return;
  root_->SetRecordBuffer(&record_);
  root_->Prepare();
}

void TKivExpression::CollectParams(std::vector<TKivExprNodeConst*>& params) {
  if (root_ != nullptr) root_->CollectParams(params);
}

bool TKivExpression::HasAggregate() const {
  return root_ != nullptr && root_->HasAggregate();
}

uint8_t TKivExpression::GetDataType() {
  // Unlike GetDataSize, which answers 0 without a tree, the type cannot be answered without one.
  if (root_ == nullptr) KivRaise(30283, KivMsg::kCannotDetermineExpressionType);
  return root_->GetDataType();
}

int32_t TKivExpression::GetDataSize() {
  if (root_ == nullptr) return 0;
  return root_->GetDataSize();
}

void TKivExpression::FlattenRootAnd() {
  // Flattens one level only. AND(a, AND(b, AND(c, e)), d) becomes AND(a, d, b, AND(c, e)): non-AND
  // operands keep their order and the inner AND's operands go to the end unflattened.
  if (!IsAnd(root_.get())) return;
  std::vector<std::unique_ptr<TKivExprNode>> operands = root_->TakeOperands();
  std::vector<std::unique_ptr<TKivExprNode>> appended;
  for (auto& operand : operands) {
    if (!IsAnd(operand.get())) {
      root_->AddOperand(std::move(operand));
      continue;
    }
    for (auto& inner : operand->TakeOperands()) appended.push_back(std::move(inner));
  }
  for (auto& operand : appended) root_->AddOperand(std::move(operand));
}

bool TKivExpression::IsTrueFor(const uint8_t* recordBuffer) {
  // An empty condition lets every record through.
  if (root_ == nullptr) return true;
  // The field nodes read this record for the time of the call only; the
  // scan's buffer may be gone afterwards.
  struct TSlotGuard {
    const uint8_t*& slot;
    const uint8_t* saved;
    ~TSlotGuard() { slot = saved; }
  } guard{record_, record_};
  record_ = recordBuffer;
  const TKivVariant& value = root_->Evaluate();
  // A NULL result rejects the record, as false does.
  return !value.IsNull() && Truth(value);
}

bool TKivExpression::IsConstantTrue() const {
  // An AND with no operands holds nothing left to test, for example a key condition built from no
  // values.
  return root_ == nullptr || (IsAnd(root_.get()) && root_->OperandCount() == 0);
}

// --- splitting -----------------------------------------------------------------------------

namespace {

// Moves the operands of `node` for which moves[i] is set into `moved`, in
// order, keeping the others in place. One pass over the list, so splitting a
// condition of n terms costs O(n) however many of them move.
void MoveMarkedOperands(TKivExprNode& node, const std::vector<bool>& moves,
                        std::vector<std::unique_ptr<TKivExprNode>>& moved) {
  // moves needs one entry per operand. Callers size it from OperandCount just before the call.
  std::vector<std::unique_ptr<TKivExprNode>> operands = node.TakeOperands();
  for (size_t i = 0; i < operands.size(); ++i) {
    if (moves[i]) {
      moved.push_back(std::move(operands[i]));
    } else {
      node.AddOperand(std::move(operands[i]));
    }
  }
}

}  // namespace

void TKivExpression::MergeIntoOperator(TKivExprOperator& op,
                                       std::vector<std::unique_ptr<TKivExprNode>> parts) {
  TKivExpression* current = op.ExprCondition();
  // The operator's current tree is taken out and grown. Existing AND(a, b) with parts p, q becomes
  // AND(a, b, p, q). Existing x with the same parts becomes AND(x, p), then AND(x, p, q).
  std::unique_ptr<TKivExprNode> combined = current != nullptr ? current->TakeRoot() : nullptr;
  // Each part joins what is there in turn: the first becomes the condition
  // when there is none, an AND takes the next as its last operand, anything
  // else becomes the first operand of a new AND.
  for (auto& part : parts) {
    if (combined == nullptr) {
      combined = std::move(part);
    } else if (IsAnd(combined.get())) {
      combined->AddOperand(std::move(part));
    } else {
      auto conjunction = std::make_unique<TKivExprNodeBoolean>(eocAnd);
      conjunction->AddOperand(std::move(combined));
      conjunction->AddOperand(std::move(part));
      combined = std::move(conjunction);
    }
  }
  auto condition = std::make_unique<TKivExpression>();
  // Settings and parameter values come from the operator's previous condition when it had one,
  // else from this expression.
  condition->CopySettingsFrom(current != nullptr ? *current : *this);
  // SetRoot points the field nodes at the new expression's record slot; the operator then takes
  // ownership of it.
  condition->SetRoot(std::move(combined));
  op.SetExprCondition(std::move(condition));
}

void TKivExpression::AssignToOperator(TKivExprOperator& op, bool thisLevelOnly) {
  // Children are handled first, so a part that a child can resolve moves down, and this operator
  // only keeps what is still here afterwards. Outer joins send the condition only to their
  // preserved side's child; full outer joins send it to neither.
  if (!thisLevelOnly) {
    TKivExprOperator* left = op.ExprLeftChild();
    TKivExprOperator* right = op.ExprRightChild();
    const TKivExprJoinKind kind = op.ExprJoinKind();
    const bool toLeft = kind == ejkNone || kind == ejkInner || kind == ejkLeftOuter;
    const bool toRight = kind == ejkNone || kind == ejkInner || kind == ejkRightOuter;
    if (toLeft && left != nullptr) AssignToOperator(*left, false);
    if (toRight && right != nullptr) AssignToOperator(*right, false);
  }
  if (root_ == nullptr) return;
  taken_.clear();
  std::vector<std::unique_ptr<TKivExprNode>> parts;
  if (IsAnd(root_.get())) {
    // Decide first, move afterwards: a failing test leaves the tree whole.
    std::vector<bool> moves(root_->OperandCount());
    for (size_t i = 0; i < moves.size(); ++i) moves[i] = root_->Operand(i)->ResolvableIn(op);
    MoveMarkedOperands(*root_, moves, parts);
    // An emptied AND is removed, so IsEmpty reports that nothing is left for the operators above.
    if (root_->OperandCount() == 0) root_.reset();
  } else if (root_->ResolvableIn(op)) {
    // A root that is not an AND moves whole or stays whole.
    parts.push_back(std::move(root_));
  }
  if (!parts.empty()) MergeIntoOperator(op, std::move(parts));
}

std::unique_ptr<TKivExpression> TKivExpression::ExtractForTable(TKivExprOperator& table) {
  if (root_ == nullptr) return nullptr;
  taken_.clear();
  std::vector<std::unique_ptr<TKivExprNode>> moved;
  if (IsAnd(root_.get())) {
    std::vector<bool> moves(root_->OperandCount());
    for (size_t i = 0; i < moves.size(); ++i) moves[i] = root_->Operand(i)->UsesOnlyTable(table);
    MoveMarkedOperands(*root_, moves, moved);
    if (root_->OperandCount() == 0) root_.reset();
  } else if (root_->UsesOnlyTable(table)) {
    moved.push_back(std::move(root_));
  }
  if (moved.empty()) return nullptr;

  auto extracted = std::make_unique<TKivExpression>();
  extracted->CopySettingsFrom(*this);
  // A single part becomes the root itself; several are joined in an AND in their original order.
  if (moved.size() == 1) {
    extracted->SetRoot(std::move(moved.front()));
  } else {
    auto conjunction = std::make_unique<TKivExprNodeBoolean>(eocAnd);
    for (auto& part : moved) conjunction->AddOperand(std::move(part));
    extracted->SetRoot(std::move(conjunction));
  }
  // Binding to the table's cursor looks each field up there, so a field the cursor lacks raises
  // 30115. Operators without a cursor return the expression unbound.
  if (TKivCursor* cursor = table.ExprTableCursor()) extracted->BindToCursor(cursor);
  return extracted;
}

std::vector<TKivJoinFieldPair> TKivExpression::ExtractJoinConditions(TKivExprOperator& left,
                                                                     TKivExprOperator& right) {
  std::vector<TKivJoinFieldPair> pairs;
  auto pairOf = [&](const TKivExprNode& comparison) {
    // The static casts rely on IsJoinCondition having passed, that is, on both operands being
    // field nodes.
    auto* a = static_cast<TKivExprNodeField*>(comparison.Operand(0));
    auto* b = static_cast<TKivExprNodeField*>(comparison.Operand(1));
    // The pair is ordered by side, not by writing order: right.x = left.y reports left.y as the
    // left entry. The counts FindExprField returns are ignored; only the first matching column is
    // kept.
    if (!a->ResolvableIn(left)) std::swap(a, b);
    TKivJoinFieldPair pair;
    pair.LeftTableName = a->TableName();
    pair.LeftFieldName = a->FieldName();
    left.FindExprField(a->FieldName(), a->TableName(), pair.LeftColumn);
    pair.RightTableName = b->TableName();
    pair.RightFieldName = b->FieldName();
    right.FindExprField(b->FieldName(), b->TableName(), pair.RightColumn);
    return pair;
  };
  if (root_ == nullptr) return pairs;
  taken_.clear();
  if (IsAnd(root_.get())) {
    std::vector<bool> moves(root_->OperandCount());
    for (size_t i = 0; i < moves.size(); ++i) {
      moves[i] = root_->Operand(i)->IsJoinCondition(left, right);
      // Pairs are recorded in operand order while deciding. The moved comparisons are destroyed
      // with joins at the end of the block, and only their field pairs survive.
      if (moves[i]) pairs.push_back(pairOf(*root_->Operand(i)));
    }
    std::vector<std::unique_ptr<TKivExprNode>> joins;
    MoveMarkedOperands(*root_, moves, joins);
    if (root_->OperandCount() == 0) root_.reset();
  } else if (root_->IsJoinCondition(left, right)) {
    pairs.push_back(pairOf(*root_));
    // A root that is itself a join equality is dropped entirely, leaving the expression empty.
    root_.reset();
  }
  return pairs;
}
