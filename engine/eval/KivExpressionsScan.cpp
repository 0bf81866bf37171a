// The filter's side of a table scan: which comparisons an index can serve
// (taken out of the expression for the time of one scan and given back
// afterwards), and the comparison that no record can pass.
#include "base/KivExcept.h"
#include "eval/KivExpressions.h"
#include "platform/KivText.h"
#include "storage/KivBase.h"

namespace {

// A comparison read with its field on the left: "3 < kod" is "kod > 3".
struct TFieldComparison {
  TKivExprNodeField* Field = nullptr;
  const TKivExprNodeConst* Constant = nullptr;
  uint8_t Op = eocNone;
};

uint8_t Mirrored(uint8_t op) {
  switch (op) {
    case eocGreater:
      return eocLess;
    case eocLess:
      return eocGreater;
    case eocGreaterOrEqual:
      return eocLessOrEqual;
    case eocLessOrEqual:
      return eocGreaterOrEqual;
    default:
      return op;
  }
}

bool ReadFieldComparison(const TKivExprNode& node, TFieldComparison& out) {
  if (node.Kind() != TKivExprNodeKind::Comparison || node.OperandCount() != 2) return false;
  TKivExprNode* a = node.Operand(0);
  TKivExprNode* b = node.Operand(1);
  if (a->Kind() == TKivExprNodeKind::Field && b->Kind() == TKivExprNodeKind::Const) {
    out = {static_cast<TKivExprNodeField*>(a), static_cast<const TKivExprNodeConst*>(b),
           node.Operator};
    return true;
  }
  if (a->Kind() == TKivExprNodeKind::Const && b->Kind() == TKivExprNodeKind::Field) {
    out = {static_cast<TKivExprNodeField*>(b), static_cast<const TKivExprNodeConst*>(a),
           Mirrored(node.Operator)};
    return true;
  }
  return false;
}

// Scan kind of "field <op> key" on an index column, in index order.
TKivScanConditionKind KindOf(uint8_t op, bool descending) {
  switch (op) {
    case eocEqual:
      return sckEqual;
    case eocGreater:
      return descending ? sckBeforeKey : sckAfterKey;
    case eocLess:
      return descending ? sckAfterKey : sckBeforeKey;
    case eocGreaterOrEqual:
      return descending ? sckBeforeOrAt : sckAtOrAfter;
    default:  // eocLessOrEqual
      return descending ? sckAtOrAfter : sckBeforeOrAt;
  }
}

// The constant in the field's own encoding (a NULL stays a NULL key), when
// comparing in that encoding
// orders every record exactly as the comparison does: same type; two 8-bit
// texts (a text longer than the field would be cut in a key); numbers that
// convert into the field's type and back unchanged (so "kod = 2.5" or a
// constant beyond the field's range stays with the row-by-row evaluation).
// A text meeting a number compares as text, which no index of either orders
// by; other types are left to the evaluation too.
bool KeyValueFor(const TKivFieldDef& field, const TKivVariant& constant, TKivVariant& key) {
  if (constant.IsNull()) {
    key.Clear(field.DataType());  // a NULL key: the scan knows how NULL compares
    return true;
  }
  const uint8_t ft = field.DataType();
  const uint8_t ct = constant.DataType();
  const bool fieldText = IsStringType(ft) && !IsWideStringType(ft) && !IsLargeObjectType(ft);
  const bool constText = IsStringType(ct) && !IsWideStringType(ct) && !IsLargeObjectType(ct);
  if (fieldText || constText) {
    if (!fieldText || !constText || constant.StringLength() > field.Size()) return false;
    key.Assign(constant, false);
    return true;
  }
  const bool fieldNumber = IsNumericType(ft) && ft != bftExtended;
  const bool constNumber = IsNumericType(ct) && ct != bftExtended;
  if (ft == ct &&
      (fieldNumber || ft == bftDate || ft == bftTime || ft == bftDateTime || ft == bftLogical)) {
    key.Assign(constant, false);
    return true;
  }
  if (!fieldNumber || !constNumber) return false;
  try {
    key = ConvertValue(ct, constant.Data(), constant.DataSize(), ft);
    const TKivVariant back = ConvertValue(ft, key.Data(), key.DataSize(), ct);
    return !key.IsNull() && back.Compare(constant, false, false, false) == crEqual;
  } catch (const EKivException&) {
    return false;  // beyond the field's range: evaluated row by row
  }
}

}  // namespace

void TKivExpression::TakeScanConditions(const TKivIndexDefs& indexes, const TKivFieldDefs& fields,
                                        TKivScanSearchConditionArray& out) {
  // A scan that did not give its conditions back leaves them with us.
  if (!taken_.empty()) RestoreScanConditions();
  if (root_ == nullptr || indexes.Count() == 0) return;

  // Turns one candidate into a scan condition; true when the candidate is
  // to leave the expression.
  auto serve = [&](const TKivExprNode& node) -> bool {
    TFieldComparison c;
    if (!ReadFieldComparison(node, c) || node.PartialCompare != 0) return false;
    if (c.Op < eocEqual || c.Op > eocLessOrEqual || c.Op == eocNotEqual) return false;
    const int32_t fieldNo = fields.IndexOfName(c.Field->FieldName());
    if (fieldNo < 0) return false;
    const TKivFieldDef& field = *fields.GetFieldDef(fieldNo);
    const bool text = IsStringType(field.DataType());
    for (int32_t i = 0; i < indexes.Count(); ++i) {
      const TKivIndexDef& index = *indexes.GetIndexDef(i);
      if (index.ColumnCount() == 0) continue;
      const TKivIndexColumn& column = index.Column(0);
      if (!KivPlatform::AnsiSameText(column.FieldName, c.Field->FieldName())) continue;
      if (text && column.CaseInsensitive != (node.CaseInsensitive != 0)) continue;
      TKivVariant key;
      if (!KeyValueFor(field, c.Constant->Value(), key)) return false;

      TKivScanSearchCondition condition;
      condition.Kind = KindOf(c.Op, column.Descending);
      condition.KeyBuffer = TKivMemBlock(static_cast<size_t>(fields.RecordSize()), true);
      SetFieldData(fieldNo, fields, key.IsNull() ? nullptr : key.Data(),
                   condition.KeyBuffer.data());
      condition.KeyColumnCount = 1;
      condition.IndexID = index.ObjectID;
      // Under SQL NULL rules the scan keeps NULL keys out of the range (and
      // a NULL constant matches nothing); without them NULL compares in
      // index order, as the comparison itself does.
      condition.SqlNulls = static_cast<const TKivExprNodeComparison&>(node).SqlNulls != 0;
      out.Add(std::move(condition));
      return true;
    }
    return false;
  };

  if (root_->Kind() == TKivExprNodeKind::Comparison) {
    if (serve(*root_)) taken_.push_back({std::move(root_), 0, true});
    return;
  }
  if (root_->Kind() != TKivExprNodeKind::Boolean || root_->Operator != eocAnd) return;
  // Decide for every operand first, then take the served ones out in one
  // pass over the list (taking them one by one would cost O(n) each).
  std::vector<bool> served(root_->OperandCount());
  bool any = false;
  for (size_t i = 0; i < served.size(); ++i) any = (served[i] = serve(*root_->Operand(i))) || any;
  if (!any) return;
  std::vector<std::unique_ptr<TKivExprNode>> operands = root_->TakeOperands();
  for (size_t i = 0; i < operands.size(); ++i) {
    if (served[i]) {
      taken_.push_back({std::move(operands[i]), i, false});
    } else {
      root_->AddOperand(std::move(operands[i]));
    }
  }
}

void TKivExpression::RestoreScanConditions() {
  // Each comparison goes back to the place it was taken from (Position is
  // its index in the list before the scan), so the condition is exactly as
  // it was before the scan; one merge pass over the list.
  if (taken_.empty()) return;
  if (taken_.size() == 1 && taken_.front().WasRoot) {
    root_ = std::move(taken_.front().Node);
    taken_.clear();
    return;
  }
  if (root_ != nullptr) {
    std::vector<std::unique_ptr<TKivExprNode>> kept = root_->TakeOperands();
    size_t next = 0;  // next kept operand
    for (TTakenComparison& entry : taken_) {
      while (root_->OperandCount() < entry.Position && next < kept.size())
        root_->AddOperand(std::move(kept[next++]));
      root_->AddOperand(std::move(entry.Node));
    }
    while (next < kept.size()) root_->AddOperand(std::move(kept[next++]));
  }
  taken_.clear();
}

void TKivExpression::AddFieldBounds(const TKivFieldDefs& fields, TKivFieldBounds& out) {
  auto add = [&](const TKivExprNode& node) {
    TFieldComparison c;
    if (!ReadFieldComparison(node, c) || node.PartialCompare != 0) return;
    // Without SQL NULL rules a NULL field passes "<" and "<=".
    if (static_cast<const TKivExprNodeComparison&>(node).SqlNulls == 0) return;
    if (c.Op < eocEqual || c.Op > eocLessOrEqual || c.Op == eocNotEqual) return;
    const TKivVariant& constant = c.Constant->Value();
    if (constant.IsNull()) return;  // the comparison holds for no record; left to it
    const int32_t fieldNo = fields.IndexOfName(c.Field->FieldName());
    if (fieldNo < 0) return;
    const TKivFieldDef& field = *fields.GetFieldDef(fieldNo);
    if (!KivHasFieldOrdinal(field.DataType())) return;
    TKivVariant key;
    int64_t ordinal;
    if (!KeyValueFor(field, constant, key) || key.IsNull() ||
        !KivFieldOrdinal(field.DataType(), key.Data(), ordinal))
      return;
    TKivFieldBound bound;
    bound.FieldNo = fieldNo;
    switch (c.Op) {
      case eocEqual:
        bound.Low = bound.High = ordinal;
        break;
      case eocGreater:
        if (ordinal == INT64_MAX) return;
        bound.Low = ordinal + 1;
        break;
      case eocLess:
        if (ordinal == INT64_MIN) return;
        bound.High = ordinal - 1;
        break;
      case eocGreaterOrEqual:
        bound.Low = ordinal;
        break;
      default:  // eocLessOrEqual
        bound.High = ordinal;
        break;
    }
    out.push_back(bound);
  };
  if (root_ == nullptr) return;
  if (root_->Kind() == TKivExprNodeKind::Comparison) {
    add(*root_);
    return;
  }
  if (root_->Kind() != TKivExprNodeKind::Boolean || root_->Operator != eocAnd) return;
  for (size_t i = 0; i < root_->OperandCount(); ++i) add(*root_->Operand(i));
}

bool TKivExpression::CanNeverBeTrue() const {
  auto impossible = [](const TKivExprNode& node) {
    TFieldComparison c;
    if (!ReadFieldComparison(node, c) || c.Op != eocEqual || node.PartialCompare != 0) return false;
    const uint8_t fieldType = c.Field->FieldBaseType();
    const TKivVariant& value = c.Constant->Value();
    if (!IsStringType(fieldType) || IsLargeObjectType(fieldType) || value.IsNull() ||
        !IsStringType(value.DataType()) || IsLargeObjectType(value.DataType()))
      return false;
    return c.Field->Cursor() != nullptr && value.StringLength() > c.Field->FieldSize();
  };
  if (root_ == nullptr) return false;
  if (root_->Kind() == TKivExprNodeKind::Comparison) return impossible(*root_);
  if (root_->Kind() != TKivExprNodeKind::Boolean || root_->Operator != eocAnd) return false;
  for (size_t i = 0; i < root_->OperandCount(); ++i)
    if (impossible(*root_->Operand(i))) return true;
  return false;
}
