// Expression nodes: the base class with its tree-walking operations,
// constants, field references and their binding, and the result types and
// sizes the select list and CAST ask for.
#include <algorithm>
#include <cstring>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivExpressions.h"
#include "platform/KivText.h"
#include "storage/KivBase.h"
#include "storage/KivLocalEngine.h"

// Gives the SQL spelling of an operator code for messages; any code not listed here, such as the
// numeric function codes, comes back as "unknown".
std::string_view ExprOperatorText(uint8_t code) {
  switch (code) {
    case eocEqual:
      return "=";
    case eocNotEqual:
      return "<>";
    case eocGreater:
      return ">";
    case eocLess:
      return "<";
    case eocGreaterOrEqual:
      return ">=";
    case eocLessOrEqual:
      return "<=";
    case eocNot:
      return "NOT";
    case eocAnd:
      return "AND";
    case eocOr:
      return "OR";
    case eocLike:
      return "LIKE";
    case eocNotLike:
      return "NOT LIKE";
    case eocIsNullFunction:
      return "ISNULL";
    case eocIsNull:
      return "IS NULL";
    case eocIsNotNull:
      return "IS NOT NULL";
    case eocSum:
      return "+";
    case eocUnaryMinus:
      return "-";
    case eocProduct:
      return "*";
    case eocQuotient:
      return "/";
    case eocConcat:
      return "||";
    case eocUpper:
      return "UPPER";
    case eocLower:
      return "LOWER";
    case eocTrim:
      return "TRIM";
    case eocLTrim:
      return "LTRIM";
    case eocRTrim:
      return "RTRIM";
    case eocAggSum:
      return "SUM";
    case eocAggAvg:
      return "AVG";
    case eocAggMin:
      return "MIN";
    case eocAggMax:
      return "MAX";
    case eocAggCount:
      return "COUNT";
    case eocAggCountStar:
      return "COUNT(*)";
    default:
      return "unknown";
  }
}

// --- TKivExprNode ------------------------------------------------------------------------

TKivExprNode::TKivExprNode(TKivExprNodeKind kind, uint8_t op) : Operator(op), kind_(kind) {}

// Operands are held by unique_ptr, so destroying a node frees its whole subtree.
TKivExprNode::~TKivExprNode() = default;

// The node takes ownership of the new last operand; a null operand fails the assertion.
void TKivExprNode::AddOperand(std::unique_ptr<TKivExprNode> operand) {
  KIV_ASSERT(operand != nullptr);
  operands_.push_back(std::move(operand));
}

// A position past the end is clamped to the end, so with two operands at = 5 inserts at 2, the
// same as AddOperand; later operands shift up one place.
void TKivExprNode::InsertOperand(size_t at, std::unique_ptr<TKivExprNode> operand) {
  KIV_ASSERT(operand != nullptr);
  at = std::min(at, operands_.size());
  operands_.insert(operands_.begin() + static_cast<std::ptrdiff_t>(at), std::move(operand));
}

// Hands the operand's ownership to the caller and closes the gap, so every later operand's index
// drops by one.
std::unique_ptr<TKivExprNode> TKivExprNode::TakeOperand(size_t i) {
  KIV_ASSERT(i < operands_.size());
  std::unique_ptr<TKivExprNode> taken = std::move(operands_[i]);
  operands_.erase(operands_.begin() + static_cast<std::ptrdiff_t>(i));
  return taken;
}

std::vector<std::unique_ptr<TKivExprNode>> TKivExprNode::TakeOperands() {
  std::vector<std::unique_ptr<TKivExprNode>> taken = std::move(operands_);
  // A moved-from vector is valid but unspecified, so it is cleared to leave the node with no
  // operands; TakeScanConditions relies on this before adding the kept operands back one by one.
  operands_.clear();
  return taken;
}

// Depth first, in operand order; leaf nodes with no operands do nothing here.
void TKivExprNode::Prepare() {
  for (auto& operand : operands_) operand->Prepare();
}

// True only if every operand answers true; with no operands std::all_of gives true, so a leaf that
// does not override this, like a constant, never rules a table out.
bool TKivExprNode::UsesOnlyTable(const TKivExprOperator& table) const {
  return std::all_of(operands_.begin(), operands_.end(),
                     [&](const auto& o) { return o->UsesOnlyTable(table); });
}

// True as soon as one operand answers true; a node with no operands answers false.
bool TKivExprNode::ReferencesAO(TKivExprOperator& op) const {
  return std::any_of(operands_.begin(), operands_.end(),
                     [&](const auto& o) { return o->ReferencesAO(op); });
}

bool TKivExprNode::HasAggregate() const {
  return std::any_of(operands_.begin(), operands_.end(),
                     [](const auto& o) { return o->HasAggregate(); });
}

bool TKivExprNode::HasCountStar() const {
  return std::any_of(operands_.begin(), operands_.end(),
                     [](const auto& o) { return o->HasCountStar(); });
}

// Each aggregate in the subtree gets the reset, whatever node lies between it and the root.
void TKivExprNode::ResetAggregate() {
  for (auto& operand : operands_) operand->ResetAggregate();
}

void TKivExprNode::Accumulate() {
  for (auto& operand : operands_) operand->Accumulate();
}

// The same operator is handed to every node; field nodes resolve their column in it, other nodes
// only pass it on.
void TKivExprNode::BindToAO(TKivExprOperator* op) {
  for (auto& operand : operands_) operand->BindToAO(op);
}

// The slot is a pointer to the record pointer, so changing what the slot points at moves every
// bound field to another record without binding again.
void TKivExprNode::BindToCursor(TKivCursor* cursor, const uint8_t* const* recordSlot) {
  for (auto& operand : operands_) operand->BindToCursor(cursor, recordSlot);
}

// Changes only where fields read their record; the cursor and the cached field layout stay as
// bound.
void TKivExprNode::SetRecordBuffer(const uint8_t* const* recordSlot) {
  for (auto& operand : operands_) operand->SetRecordBuffer(recordSlot);
}

uint8_t TKivExprNode::GetDataType() {
  return CommonOperandType();
}

// Non-text results have size 0; for a sum, MIN or MAX of texts the sizes add up, e.g. a constant
// 'abc' (3) joined with a field of size 10 gives 13.
int32_t TKivExprNode::GetDataSize() {
  const uint8_t type = GetDataType();
  if (!IsStringType(AdvancedToBaseType(type))) return 0;
  // A string result of a sum, MIN or MAX is as long as its operands
  // together; any other string result, and one whose operand sizes are not
  // known, gets room for 1024 characters.
  if (Operator == eocSum || Operator == eocAggMin || Operator == eocAggMax) {
    int32_t total = 0;
    for (auto& operand : operands_) {
      const int32_t size = operand->GetDataSize();
      // One operand of unknown size makes the whole total unknown, so the default 1024 is returned
      // at once.
      if (size <= 0) return 1024;
      total += size;
    }
    // No operands leaves total at 0, which also falls back to 1024.
    return total > 0 ? total : 1024;
  }
  return 1024;
}

bool TKivExprNode::ResolvableIn(TKivExprOperator& op) const {
  return std::all_of(operands_.begin(), operands_.end(),
                     [&](const auto& o) { return o->ResolvableIn(op); });
}

// The base node never counts as a join condition between two operators.
bool TKivExprNode::IsJoinCondition(TKivExprOperator& /*a*/, TKivExprOperator& /*b*/) const {
  return false;
}

bool TKivExprNode::VisitFieldName(const std::function<bool(TKivExprNodeField&)>& visitor) {
  bool answer = false;
  // Every operand is visited whatever the visitor answers; the value returned is the last
  // operand's answer, and false when there are no operands.
  for (auto& operand : operands_) answer = operand->VisitFieldName(visitor);
  return answer;
}

// Parameters are appended depth first, left operand before right.
void TKivExprNode::CollectParams(std::vector<TKivExprNodeConst*>& params) {
  for (auto& operand : operands_) operand->CollectParams(params);
}

void TKivExprNode::SetLogicalResult(bool v) {
  // SetAs overwrites an owned LOGICAL in place; only the first result of a
  // node sizes its buffer.
  value_.SetAsLogical(v);
}

// A NULL keeps the source's type: same type only sets the NULL flag, another type clears value_ to
// that type.
void TKivExprNode::CopyIntoValue(const TKivVariant& source) {
  if (source.IsNull()) {
    if (value_.DataType() == source.DataType()) {
      value_.SetNull();
    } else {
      value_.Clear(source.DataType());
    }
    return;
  }
  const uint8_t type = source.DataType();
  // Variable-size types get 0 here, so they always take the Assign path below.
  const int32_t fixed = IsStringType(type) || type == bftBytes || type == bftVarBytes ||
                                IsLargeObjectType(type) || type == bftUnknown
                            ? 0
                            : BaseTypeFixedSize(type);
  // The in-place path needs an owned buffer of exactly that size; e.g. an owned 4-byte integer
  // getting another 4-byte integer is overwritten, while a borrowed value (as field nodes hold) or
  // one of another type or size is replaced by Assign.
  if (fixed > 0 && fixed == source.DataSize() && value_.DataType() == type &&
      value_.Data() != nullptr && !value_.Borrowed() && value_.DataSize() == fixed) {
    value_.SetAs(source.Data(), type);  // in place
    return;
  }
  value_.Assign(source, true);
}

// Folds the operand types left to right: if the common base equals the left base the left type
// stays; else the right type is taken if its base is the common one; else the advanced type of the
// common base replaces both.
uint8_t TKivExprNode::CommonOperandType() {
  // An operator without operands has no type to derive, so 30283 is raised.
  if (operands_.empty()) KivRaise(30283, KivMsg::kCannotDetermineExpressionType);
  uint8_t type = operands_[0]->GetDataType();
  for (size_t i = 1; i < operands_.size(); ++i) {
    const uint8_t next = operands_[i]->GetDataType();
    const uint8_t baseLeft = AdvancedToBaseType(type);
    const uint8_t baseRight = AdvancedToBaseType(next);
    const uint8_t common = CommonBaseType(baseLeft, baseRight);
    if (common == bftUnknown) KivRaise(30283, KivMsg::kCannotDetermineExpressionType);
    // The operand that already has the common base type lends its advanced
    // type (so "AutoInc" + "Integer" stays an integer flavour it names).
    if (baseLeft == common) continue;
    type = baseRight == common ? next : static_cast<uint8_t>(BaseToAdvancedType(common));
  }
  // The fold can still end on aftUnknown, e.g. from a single operand of unknown type.
  if (type == aftUnknown) KivRaise(30283, KivMsg::kCannotDetermineExpressionType);
  return type;
}

void TKivExprNode::RaiseNotSupported(std::string_view what) const {
  KivRaiseFmt(30910, KivMsg::kFunctionNotSupportedYet, {what});
}

// --- constants -----------------------------------------------------------------------------

TKivExprNodeConst::TKivExprNodeConst() : TKivExprNode(TKivExprNodeKind::Const, eocNone) {}

// A constant's type is that of the value it holds, mapped from base to advanced type.
uint8_t TKivExprNodeConst::GetDataType() {
  return BaseToAdvancedType(value_.DataType());
}

// A text constant is as long as its text (never below 0); other constants report 0.
int32_t TKivExprNodeConst::GetDataSize() {
  if (!IsStringType(value_.DataType())) return 0;
  return std::max<int32_t>(value_.StringLength(), 0);
}

// Only constants marked as parameters are collected; plain literals are left out.
void TKivExprNodeConst::CollectParams(std::vector<TKivExprNodeConst*>& params) {
  if (IsParameter) params.push_back(this);
}

// --- field references ----------------------------------------------------------------------

TKivExprNodeField::TKivExprNodeField(std::string tableName, std::string fieldName)
    : TKivExprNode(TKivExprNodeKind::Field, eocNone),
      tableName_(std::move(tableName)),
      fieldName_(std::move(fieldName)) {}

// Just the field name when no table name was given, otherwise "table.field".
std::string TKivExprNodeField::QualifiedName() const {
  return tableName_.empty() ? fieldName_ : tableName_ + "." + fieldName_;
}

void TKivExprNodeField::BindToCursor(TKivCursor* cursor, const uint8_t* const* recordSlot) {
  if (cursor == nullptr) KivRaise(30202, KivMsg::kValueIsNull);
  KIV_ASSERT(recordSlot != nullptr);
  // The projected list first (it may rename), then the table's own list;
  // either way the node keeps the table field number, because the record
  // buffer is laid out by the table's list.
  int32_t tableNo = -1;
  const TKivFieldDefs& projected = cursor->FieldDefs();
  const int32_t projectedNo = projected.IndexOfName(fieldName_);
  if (projectedNo >= 0) {
    tableNo = projected.GetFieldDef(projectedNo)->BaseFieldNo;
  } else {
    tableNo = cursor->TableFieldDefs().IndexOfName(fieldName_);
  }
  // The projected list's BaseFieldNo is checked too, so a number outside the table's list raises
  // 30115 just like a name found in neither list.
  if (tableNo < 0 || tableNo >= cursor->TableFieldDefs().Count())
    KivRaiseFmt(30115, KivMsg::kFieldNamedNotFound, {fieldName_});
  const TKivFieldDef& field = *cursor->TableFieldDefs().GetFieldDef(tableNo);
  // Binding to a cursor drops any operator binding, since Evaluate tries the cursor first; offset,
  // sizes and types are cached so each row needs no lookup.
  cursor_ = cursor;
  ao_ = nullptr;
  recordSlot_ = recordSlot;
  fieldNo_ = tableNo;
  fieldOffset_ = field.Offset();
  fieldDataSize_ = field.DataSize();
  fieldAdvancedType_ = field.FieldType();
  fieldBaseType_ = field.DataType();
  fieldSize_ = field.Size();
  // value_ starts empty with the field's base type before any row is read.
  value_.Clear(fieldBaseType_);
}

void TKivExprNodeField::SetRecordBuffer(const uint8_t* const* recordSlot) {
  recordSlot_ = recordSlot;
}

// A null operator only unbinds the operator; a cursor binding, if any, is left as it was.
void TKivExprNodeField::BindToAO(TKivExprOperator* op) {
  if (op == nullptr) {
    ao_ = nullptr;
    return;
  }
  int32_t column = -1;
  // The field must resolve to exactly one column; any other answer from FindExprField raises
  // 30197.
  if (op->FindExprField(fieldName_, tableName_, column) != 1)
    KivRaiseFmt(30197, KivMsg::kFieldNamedNotFound, {tableName_ + "." + fieldName_});
  ao_ = op;
  cursor_ = nullptr;
  fieldNo_ = column;
  // Offset and data size are unused here: values come from the operator, not from a record buffer.
  fieldOffset_ = 0;
  fieldDataSize_ = 0;
  fieldAdvancedType_ = op->ExprColumnType(column);
  fieldBaseType_ = AdvancedToBaseType(fieldAdvancedType_);
  fieldSize_ = op->ExprColumnSize(column);
  value_.Clear(fieldBaseType_);
}

const TKivVariant& TKivExprNodeField::Evaluate() {
  if (cursor_ != nullptr) {
    // A record in the slot wins; with an empty slot or none, the cursor's current buffer is read.
    const uint8_t* record =
        recordSlot_ != nullptr && *recordSlot_ != nullptr ? *recordSlot_ : cursor_->CurrentBuffer;
    if (record == nullptr) KivRaise(11300, KivMsg::kNilPointer);
    if (IsNullFlagSet(fieldNo_, record)) {
      value_.Clear(fieldBaseType_);  // the value only ever borrows: nothing to free
      return value_;
    }
    if (IsLargeObjectType(fieldBaseType_)) RaiseNotSupported("BLOB field value in expressions");
    const uint8_t* data = record + fieldOffset_;
    int32_t size = fieldDataSize_;
    if (IsWideStringType(fieldBaseType_)) {
      int32_t units = 0;
      while (2 * units + 1 < size && (data[2 * units] != 0 || data[2 * units + 1] != 0)) ++units;
      size = std::min(size, 2 * (units + 1));
    } else if (IsStringType(fieldBaseType_)) {
      // An 8-bit text runs to its first zero byte, which is included; with no zero byte the whole
      // field size is kept.
      const void* zero = std::memchr(data, 0, static_cast<size_t>(size));
      if (zero != nullptr)
        size = static_cast<int32_t>(static_cast<const uint8_t*>(zero) - data) + 1;
    }
    // Because the value points into the record, it reflects that row only until the record buffer
    // changes.
    value_.SetData(data, size, fieldBaseType_, false);  // borrowed: no copy per row
    return value_;
  }
  if (ao_ != nullptr) {
    ao_->GetExprFieldValue(value_, fieldNo_);
    return value_;
  }
  // Neither cursor nor operator is bound: a filled record slot gives 11300, otherwise 30196.
  if (recordSlot_ != nullptr && *recordSlot_ != nullptr) KivRaise(11300, KivMsg::kNilPointer);
  KivRaise(30196, KivMsg::kDatasetAndAONotAssigned);
}

// Only a field bound to this very operator, and whose table has the field, counts as using only
// it.
bool TKivExprNodeField::UsesOnlyTable(const TKivExprOperator& table) const {
  return ao_ == &table && table.TableHasField(fieldName_);
}

// Asks whether the operator can resolve the name, so no binding is needed for the answer.
bool TKivExprNodeField::ReferencesAO(TKivExprOperator& op) const {
  return ResolvableIn(op);
}

bool TKivExprNodeField::ResolvableIn(TKivExprOperator& op) const {
  int32_t column = -1;
  return op.FindExprField(fieldName_, tableName_, column) == 1;
}

uint8_t TKivExprNodeField::GetDataType() {
  // Raises 30284 while no type has been taken from a cursor or operator binding.
  if (fieldAdvancedType_ == aftUnknown) KivRaise(30284, KivMsg::kCannotDetermineExpressionType);
  return fieldAdvancedType_;
}

int32_t TKivExprNodeField::GetDataSize() {
  return fieldSize_;
}

bool TKivExprNodeField::VisitFieldName(const std::function<bool(TKivExprNodeField&)>& visitor) {
  return visitor(*this);
}

// --- result types of the other node classes ---------------------------------------------

uint8_t TKivExprNodeArithmetic::GetDataType() {
  // The sign-changing and rounding operators keep operand 0's type, matching the evaluation that
  // keeps integers integers; RANDOM(n) gives a 64-bit integer and RANDOM() a double.
  switch (Operator) {
    case eocUnaryMinus:
    case eocBitNot:
    case eocAbs:
    case eocRound:
    case eocTruncate:
    case eocCeiling:
    case eocFloor:
      return Operand(0)->GetDataType();
    case eocRandom:
      return OperandCount() > 0 ? aftLargeInt : aftDouble;
    case eocPower:
      return aftDouble;
    case eocSign:
      return aftInteger;
    default:
      return CommonOperandType();
  }
}

uint8_t TKivExprNodeIsNullFunction::GetDataType() {
  // With one operand ISNULL is a test giving a boolean; with two it yields one of them, so type
  // and size cover both.
  if (OperandCount() == 1) return aftBoolean;
  return CommonOperandType();
}

int32_t TKivExprNodeIsNullFunction::GetDataSize() {
  if (OperandCount() == 1) return 0;
  return std::max(Operand(0)->GetDataSize(), Operand(1)->GetDataSize());
}

uint8_t TKivExprNodeStringFunction::GetDataType() {
  switch (Operator) {
    case eocLength:
    case eocPosition:
      return aftInteger;
    case eocConcat: {
      // What Evaluate produces: a wide text when an operand is one, else an
      // 8-bit text, whatever the operands' types (numbers join as text).
      for (size_t i = 0; i < OperandCount(); ++i)
        if (IsWideStringType(AdvancedToBaseType(Operand(i)->GetDataType()))) return aftWideVarchar;
      return aftVarchar;
    }
    default:
      return Operand(0)->GetDataType();
  }
}

int32_t TKivExprNodeStringFunction::GetDataSize() {
  switch (Operator) {
    case eocLength:
    case eocPosition:
      return 0;
    case eocConcat: {
      // Room for the whole text of every operand: a text its declared size,
      // a number the longest text of its type. An operand whose text has no
      // known bound gets the room of an unsized string (1024), as in sums.
      int64_t total = 0;
      // Each operand adds its room, e.g. a Varchar(10) joined with an integer gives 10 plus
      // MaxTextLength of the integer type; an unknown size adds 1024.
      for (size_t i = 0; i < OperandCount(); ++i) {
        TKivExprNode& operand = *Operand(i);
        const uint8_t base = AdvancedToBaseType(operand.GetDataType());
        const int32_t size = IsStringType(base) ? operand.GetDataSize() : MaxTextLength(base);
        total += size > 0 ? size : 1024;
      }
      // The total is summed in 64 bits and capped at INT32_MAX, so many large operands cannot wrap
      // the size.
      return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
    }
    default:
      return Operand(0)->GetDataSize();
  }
}

// COUNT gives 64-bit integers and AVG doubles; MIN, MAX and other aggregates keep their operand's
// type.
uint8_t TKivExprNodeAggregated::GetDataType() {
  switch (Operator) {
    case eocAggCount:
    case eocAggCountStar:
      return aftLargeInt;
    case eocAggAvg:
      return aftDouble;
    case eocAggSum: {
      // Sums of integers are 64-bit integers, of other numbers doubles.
      const uint8_t base = AdvancedToBaseType(Operand(0)->GetDataType());
      if (IsIntegerType(base)) return aftLargeInt;
      return IsNumericType(base) ? static_cast<uint8_t>(aftDouble) : Operand(0)->GetDataType();
    }
    default:
      return Operand(0)->GetDataType();
  }
}

// An explicit target size wins; otherwise the operand's size, and 1024 when that is unknown;
// non-text targets report 0.
int32_t TKivExprNodeCast::GetDataSize() {
  if (!IsStringType(AdvancedToBaseType(targetType_))) return 0;
  if (targetSize_ > 0) return targetSize_;
  const int32_t size = Operand(0)->GetDataSize();
  return size > 0 ? size : 1024;
}

uint8_t TKivExprNodeFunction::GetDataType() {
  switch (Operator) {
    case eocCurrentDate:
    case eocToDate:
      return aftDate;
    case eocCurrentTime:
      return aftTime;
    case eocCurrentTimestamp:
    case eocSysDate:
    case eocNow:
      return aftDateTime;
    case eocExtract:
      // EXTRACT gives text for the day and month names and an integer for every other part.
      return extra_ == edpDayName || extra_ == edpMonthName ? aftVarchar : aftInteger;
    case eocToBlob:
      return aftBlob;
    case eocLastAutoinc:
      return aftLargeInt;
    case eocToString:
      return aftVarchar;
    default:
      return CommonOperandType();
  }
}
