// Evaluation of the computing nodes: comparisons, the Boolean connectives and
// predicates, arithmetic, ISNULL, the string functions and CAST. The parts
// of the language that are parsed but not built yet (aggregates, date and
// BLOB functions) raise 30910 naming themselves instead of answering a
// value.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivExpressions.h"
#include "platform/KivText.h"

namespace {

// Numbers whose conversion into their common type the comparison does on
// its own scratch bytes (exactly as the conversion matrix does it), so that
// a row compared with a constant of another numeric type costs nothing.
bool IsWidenable(uint8_t type) {
  // Only fixed-size integers and the two binary floating types take the scratch path; every other
  // type goes to the variant's own Compare.
  return IsIntegerType(type) || type == bftSingle || type == bftFloat;
}

// An untyped NULL (an aggregate over no rows, a NULL parameter) beside a
// number makes the result NULL, in the number's type, as a typed NULL does;
// without this it is a non-numeric operand. A text operand keeps the rules
// of its own (concatenation, or the failure). True when value was made the
// NULL result.
bool UntypedNullGivesNull(TKivVariant& value, const TKivVariant& other) {
  // "Untyped" means NULL with type bftUnknown. Example: 5 + untyped NULL leaves value as a NULL of
  // 5's type, and untyped NULL + 5 takes 5's type from other.
  const bool leftUntyped = value.IsNull() && value.DataType() == bftUnknown;
  const bool rightUntyped = other.IsNull() && other.DataType() == bftUnknown;
  if (!leftUntyped && !rightUntyped) return false;
  // When either side is text, false leaves the decision to the caller's Add or operator.
  if (IsStringType(value.DataType()) || IsStringType(other.DataType())) return false;
  value.Clear(leftUntyped ? other.DataType() : value.DataType());
  return true;
}

bool IsSignedInteger(uint8_t type) {
  // Relies on the signed integer codes running contiguously from bftSignedInt8 to bftSignedInt64.
  return type >= bftSignedInt8 && type <= bftSignedInt64;
}

// Two integers of the same signedness compare as numbers, whatever their
// sizes: what widening both to their common type and comparing gives. That
// covers an integer field against an integer constant, the commonest test a
// scan makes, without building values. False leaves the case to the caller.
bool CompareIntegers(const TKivVariant& left, const TKivVariant& right, TKivCompareResult& c) {
  const uint8_t lt = left.DataType();
  const uint8_t rt = right.DataType();
  // A NULL or non-integer on either side leaves the case to the general path.
  if (!IsIntegerType(lt) || !IsIntegerType(rt) || left.IsNull() || right.IsNull()) return false;
  const bool signedLeft = IsSignedInteger(lt);
  // Mixed signedness is left to the general path, because a negative signed value and a large
  // unsigned one cannot both be ordered by one reading of 64 bits.
  if (signedLeft != IsSignedInteger(rt)) return false;
  // Copies the type's fixed number of bytes into the low end of a 64-bit word. For signed types
  // narrower than 8 bytes it sign-extends by shifting the top byte up to bit 63 and arithmetically
  // back. Example: int16 0xFFFE shifted by 48 and back becomes all ones ending in FE, that is -2.
  auto read = [](uint8_t type, const uint8_t* data, bool isSigned) {
    const int32_t size = BaseTypeFixedSize(type);
    uint64_t bits = 0;
    std::memcpy(&bits, data, static_cast<size_t>(size));
    if (isSigned && size < 8) {
      const int shift = 64 - 8 * size;
      bits = static_cast<uint64_t>(static_cast<int64_t>(bits << shift) >> shift);
    }
    return bits;
  };
  const uint64_t a = read(lt, left.Data(), signedLeft);
  // The right side is read with the left's signedness, which the check above made equal to its
  // own.
  const uint64_t b = read(rt, right.Data(), signedLeft);
  // Example: int8 -1 against int32 3 reads a = -1 and b = 3 as signed, giving crLess.
  const bool less = signedLeft ? static_cast<int64_t>(a) < static_cast<int64_t>(b) : a < b;
  c = a == b ? crEqual : less ? crLess : crGreater;
  return true;
}

// The value (type, data) in target's encoding, written to out (16 bytes).
// False when the path does not apply: the caller then takes the general
// comparison, which also reports what cannot be converted.
bool Widen(uint8_t type, const uint8_t* data, uint8_t target, uint8_t* out) {
  const int32_t targetSize = BaseTypeFixedSize(target);
  // The same type needs no conversion: its fixed-size bytes are copied as they are.
  if (type == target) {
    std::memcpy(out, data, static_cast<size_t>(targetSize));
    return true;
  }
  if (IsIntegerType(type)) {
    const int32_t size = BaseTypeFixedSize(type);
    uint64_t bits = 0;
    std::memcpy(&bits, data, static_cast<size_t>(size));
    int64_t signedValue = 0;
    // A signed source is sign-extended, so a negative value keeps its value in a wider signed
    // integer target.
    if (IsSignedInteger(type)) {
      const int shift = 64 - 8 * size;
      signedValue = static_cast<int64_t>(bits << shift) >> shift;  // sign-extend
      bits = static_cast<uint64_t>(signedValue);
    } else if (IsIntegerType(target) && bits > IntegerTypeMax(target)) {
      return false;
    }
    if (IsIntegerType(target)) {
      // Only the low-order targetSize bytes of the 64-bit word are written.
      std::memcpy(out, &bits, static_cast<size_t>(targetSize));  // low-order bytes
      return true;
    }
    // Integers reach single or double by way of long double, so a 64-bit value is rounded only
    // once, at the final cast.
    const long double v = IsSignedInteger(type) ? static_cast<long double>(signedValue)
                                                : static_cast<long double>(bits);
    if (target == bftSingle) {
      const float f = static_cast<float>(v);
      std::memcpy(out, &f, sizeof f);
      return true;
    }
    if (target == bftFloat) {
      const double d = static_cast<double>(v);
      std::memcpy(out, &d, sizeof d);
      return true;
    }
    return false;
  }
  // Single to double is the only widening between floating types; any other pair returns false.
  if (type == bftSingle && target == bftFloat) {
    float f = 0;
    std::memcpy(&f, data, sizeof f);
    const double d = f;
    std::memcpy(out, &d, sizeof d);
    return true;
  }
  return false;
}

// The truth of a condition operand's non-NULL value.
bool Truth(const TKivVariant& v) {
  // A LOGICAL of at least two bytes is read as a 16-bit word, and any non-zero word is true. Other
  // types go through AsLogical.
  if (v.DataType() == bftLogical && v.DataSize() >= 2) {
    int16_t word = 0;
    std::memcpy(&word, v.Data(), sizeof word);
    return word != 0;
  }
  return v.AsLogical();
}

bool IsBlank(char c) {
  // Space and every byte below it (controls, tab, newline) count as blank for the TRIM family.
  return static_cast<unsigned char>(c) <= ' ';
}

}  // namespace

// --- comparisons ---------------------------------------------------------------------------

TKivExprNodeComparison::TKivExprNodeComparison(uint8_t op)
    : TKivExprNode(TKivExprNodeKind::Comparison, op) {
  // Sized once here, so no row ever allocates the result.
  value_.SetAsLogical(false);
}

void TKivExprNodeComparison::Prepare() {
  TKivExprNode::Prepare();
  // Only binary comparisons are narrowed; other counts keep the base preparation alone.
  if (OperandCount() != 2) return;
  // A narrow text field compared with a wide constant: the constant is
  // narrowed once, so every row compares 8-bit texts.
  for (size_t i = 0; i < 2; ++i) {
    // Both orders are tried, so "field = constant" and "constant = field" are narrowed alike.
    TKivExprNode* field = Operand(i);
    TKivExprNode* other = Operand(1 - i);
    if (field->Kind() != TKivExprNodeKind::Field || other->Kind() != TKivExprNodeKind::Const)
      continue;
    const uint8_t fieldType = static_cast<TKivExprNodeField*>(field)->FieldAdvancedType();
    const uint8_t constType = BaseToAdvancedType(other->Value().DataType());
    // The constant's stored value is converted once here; every row then compares 8-bit text
    // against 8-bit text.
    if ((fieldType == aftChar || fieldType == aftVarchar) &&
        (constType == aftWideChar || constType == aftWideVarchar || constType == aftWideMemo))
      static_cast<TKivExprNodeConst*>(other)->MutableValue().ConvertTo(bftString);
  }
}

const TKivVariant& TKivExprNodeComparison::Evaluate() {
  KIV_ASSERT(OperandCount() == 2);
  const TKivVariant& left = Operand(0)->Evaluate();
  const TKivVariant& right = Operand(1)->Evaluate();
  // The three flags are read on each call and passed unchanged to whichever Compare runs.
  const bool rawNull = SqlNulls != 0;
  const bool prefix = PartialCompare != 0;
  const bool ignoreCase = CaseInsensitive != 0;

  TKivCompareResult c;
  // The order of paths is: same-signed integers, then widening into the scratch buffers, then the
  // general Compare.
  if (!CompareIntegers(left, right, c)) {
    const uint8_t lt = left.DataType();
    const uint8_t rt = right.DataType();
    // Equal types keep their own type; only differing types ask CommonBaseType.
    const uint8_t common = lt != rt ? static_cast<uint8_t>(CommonBaseType(lt, rt)) : lt;
    // The scratch path needs both values non-NULL, all three types widenable, and both Widen calls
    // to succeed. If either Widen refuses, the general Compare runs and reports whatever cannot be
    // converted.
    if (lt != rt && !left.IsNull() && !right.IsNull() && IsWidenable(lt) && IsWidenable(rt) &&
        IsWidenable(common) && Widen(lt, left.Data(), common, leftScratch_) &&
        Widen(rt, right.Data(), common, rightScratch_)) {
      const int32_t size = BaseTypeFixedSize(common);
      TKivVariant a;
      TKivVariant b;
      // a and b are built over leftScratch_ and rightScratch_ and live only for this one Compare.
      a.SetData(leftScratch_, size, common, false);
      b.SetData(rightScratch_, size, common, false);
      c = a.Compare(b, rawNull, prefix, ignoreCase);
    } else {
      c = left.Compare(right, rawNull, prefix, ignoreCase);
    }
  }

  bool result = false;
  // Any NULL outcome makes every comparison false except <>, which is true. This relies on the
  // comparison operators being the contiguous codes eocEqual..eocLessOrEqual.
  if (c == crLeftNull || c == crRightNull || c == crBothNull) {
    if (Operator < eocEqual || Operator > eocLessOrEqual)
      KivRaiseFmt(30117, KivMsg::kUnknownOperator, {ExprOperatorText(Operator)});
    result = Operator == eocNotEqual;
  } else {
    switch (Operator) {
      case eocEqual:
        result = c == crEqual;
        break;
      case eocNotEqual:
        result = c != crEqual;
        break;
      case eocGreater:
        result = c == crGreater;
        break;
      case eocLess:
        result = c == crLess;
        break;
      case eocGreaterOrEqual:
        result = c == crEqual || c == crGreater;
        break;
      case eocLessOrEqual:
        result = c == crEqual || c == crLess;
        break;
      default:
        KivRaiseFmt(30117, KivMsg::kUnknownOperator, {ExprOperatorText(Operator)});
    }
  }
  SetLogicalResult(result);
  return value_;
}

// Answers true only for an equality between two fields where one resolves in a and the other in b.
// Example: a.x = b.y is true, a.x = a.z is false. A field that resolves in both raises an
// ambiguity instead of answering.
bool TKivExprNodeComparison::IsJoinCondition(TKivExprOperator& a, TKivExprOperator& b) const {
  if (Operator != eocEqual || OperandCount() != 2) return false;
  const TKivExprNode* l = Operand(0);
  const TKivExprNode* r = Operand(1);
  if (l->Kind() != TKivExprNodeKind::Field || r->Kind() != TKivExprNodeKind::Field) return false;
  const bool la = l->ResolvableIn(a);
  const bool lb = l->ResolvableIn(b);
  const bool ra = r->ResolvableIn(a);
  const bool rb = r->ResolvableIn(b);
  if (la && lb)
    KivRaiseFmt(10404, KivMsg::kAmbiguousFieldReference,
                {static_cast<const TKivExprNodeField*>(l)->QualifiedName()});
  if (ra && rb)
    KivRaiseFmt(10405, KivMsg::kAmbiguousFieldReference,
                {static_cast<const TKivExprNodeField*>(r)->QualifiedName()});
  // Either orientation counts: the field of a may stand on the left or on the right.
  return (la && rb) || (lb && ra);
}

// --- Boolean connectives and predicates ----------------------------------------------------

TKivExprNodeBoolean::TKivExprNodeBoolean(uint8_t op) : TKivExprNode(TKivExprNodeKind::Boolean, op) {
  value_.SetAsLogical(false);
  value_.SetNull();  // keeps the buffer for the first result
}

const TKivVariant& TKivExprNodeBoolean::Evaluate() {
  switch (Operator) {
    // NOT of NULL stays NULL; otherwise it negates the operand's truth.
    case eocNot: {
      const TKivVariant& v = Operand(0)->Evaluate();
      if (v.IsNull()) {
        SetNullResult();
      } else {
        SetLogicalResult(!Truth(v));
      }
      return value_;
    }
    case eocAnd:
    case eocOr: {
      // AND stops at the first false, OR at the first true; a NULL on the
      // way makes the result NULL unless such an operand follows.
      const bool stopAt = Operator == eocOr;
      bool sawNull = false;
      // Operands are evaluated in order up to the deciding one, and none after it. Example: AND
      // over (NULL, false) gives false, AND over (NULL, true) gives NULL, and OR over (NULL, true)
      // gives true.
      for (size_t i = 0; i < OperandCount(); ++i) {
        const TKivVariant& v = Operand(i)->Evaluate();
        if (v.IsNull()) {
          sawNull = true;
          continue;
        }
        if (Truth(v) == stopAt) {
          SetLogicalResult(stopAt);
          return value_;
        }
      }
      if (sawNull) {
        SetNullResult();
      } else {
        SetLogicalResult(!stopAt);
      }
      return value_;
    }
    // Only a NULL tested value gives NULL. Candidates are compared case-insensitively, whatever
    // CaseInsensitive says, and the loop stops at the first equal one.
    case eocIn:
    case eocNotIn: {
      const TKivVariant& tested = Operand(0)->Evaluate();
      if (tested.IsNull()) {
        SetNullResult();
        return value_;
      }
      bool found = false;
      for (size_t i = 1; i < OperandCount() && !found; ++i)
        found = tested.Compare(Operand(i)->Evaluate(), true, false, true) == crEqual;
      SetLogicalResult(Operator == eocIn ? found : !found);
      return value_;
    }
    case eocBetween:
    case eocNotBetween: {
      const TKivVariant& v = Operand(0)->Evaluate();
      const TKivVariant& low = Operand(1)->Evaluate();
      const TKivVariant& high = Operand(2)->Evaluate();
      if (v.IsNull() || low.IsNull() || high.IsNull()) {
        SetNullResult();
        return value_;
      }
      // Both ends are inclusive: v may equal low or high. Any NULL among the three gives NULL.
      const bool inside = v.Compare(low, true, false, true) != crLess &&
                          v.Compare(high, true, false, true) != crGreater;
      SetLogicalResult(Operator == eocBetween ? inside : !inside);
      return value_;
    }
    case eocLike:
    case eocNotLike: {
      const TKivVariant& text = Operand(0)->Evaluate();
      const TKivVariant& pattern = Operand(1)->Evaluate();
      if (text.IsNull() || pattern.IsNull()) {
        SetNullResult();
        return value_;
      }
      const bool matches = Like(text, pattern);
      SetLogicalResult(Operator == eocLike ? matches : !matches);
      return value_;
    }
    case eocIsNull:
    case eocIsNotNull: {
      // IS NULL and IS NOT NULL never answer NULL themselves.
      const bool isNull = Operand(0)->Evaluate().IsNull();
      SetLogicalResult(Operator == eocIsNull ? isNull : !isNull);
      return value_;
    }
    default:
      KivRaiseFmt(30116, KivMsg::kUnknownOperator, {ExprOperatorText(Operator)});
  }
}

// Raises unless the common type of text and pattern is a string type. A pattern of a single %
// matches without a scan.
bool TKivExprNodeBoolean::Like(const TKivVariant& textValue, const TKivVariant& patternValue) {
  if (!IsStringType(CommonBaseType(textValue.DataType(), patternValue.DataType())))
    KivRaiseFmt(30120, KivMsg::kNotStringArgument, {"LIKE"});
  const std::string text = textValue.AsString();
  const std::string pattern = patternValue.AsString();
  if (pattern == "%") return true;
  const bool ignoreCase = CaseInsensitive != 0;
  // Equal bytes match at once; otherwise the one-character AnsiCompare decides, honouring
  // CaseInsensitive. '_' is handled by the caller of same.
  auto same = [ignoreCase](char a, char b) {
    return a == b || KivPlatform::AnsiCompare(std::string_view(&a, 1), std::string_view(&b, 1),
                                              ignoreCase) == 0;
  };
  // Greedy match that backs up to the last '%' on a mismatch: linear in
  // practice, never exponential.
  size_t t = 0;
  size_t p = 0;
  // starP holds the last '%' seen and starT the text position it began absorbing from. Trace "a%c"
  // on "abc": 'a' matches; '%' sets starP = 1 and starT = 1; 'c' against 'b' fails, so t moves to
  // 2 and p to 2; 'c' matches; the pattern is used up, so the result is true.
  size_t starP = std::string::npos;
  size_t starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '%') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && (pattern[p] == '_' || same(pattern[p], text[t]))) {
      ++p;
      ++t;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      // A mismatch before any '%' has been seen cannot be absorbed, so the match fails.
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  // Only trailing '%' may remain, and they match nothing; "ab%" matches "ab".
  return p == pattern.size();
}

// --- arithmetic ----------------------------------------------------------------------------

TKivExprNodeArithmetic::TKivExprNodeArithmetic(uint8_t op)
    : TKivExprNode(TKivExprNodeKind::Arithmetic, op) {}

const TKivVariant& TKivExprNodeArithmetic::Evaluate() {
  switch (Operator) {
    case eocSum:
      // The first operand starts the sum. An untyped NULL on either side of a step turns value_
      // into a typed NULL in place of calling Add.
      CopyIntoValue(Operand(0)->Evaluate());
      for (size_t i = 1; i < OperandCount(); ++i) {
        const TKivVariant& term = Operand(i)->Evaluate();
        if (!UntypedNullGivesNull(value_, term)) value_.Add(term);
      }
      return value_;
    case eocUnaryMinus: {
      const TKivVariant& operand = Operand(0)->Evaluate();
      // A negative integer literal ("AP = -2") is negated for every row a
      // scan evaluates; the 64-bit case is done in place.
      if (operand.DataType() == bftSignedInt64 && !operand.IsNull()) {
        int64_t v;
        std::memcpy(&v, operand.Data(), sizeof v);
        // The int64 minimum has no positive counterpart, so it skips the in-place path and is
        // handed to Negate.
        if (v != std::numeric_limits<int64_t>::min()) {
          v = -v;
          // When the overwrite is refused, the general copy and Negate below produce the result
          // instead.
          if (value_.TryOverwriteFixed(&v, bftSignedInt64, sizeof v)) return value_;
        }
      }
      CopyIntoValue(operand);
      value_.Negate();
      return value_;
    }
    case eocBitNot: {
      CopyIntoValue(Operand(0)->Evaluate());
      const uint8_t type = value_.DataType();
      // An untyped NULL is the NULL of any type, an integer's included.
      if (type == bftUnknown && value_.IsNull()) return value_;
      // Non-integers raise, while a NULL integer stays NULL.
      if (!IsIntegerType(type)) KivRaiseFmt(30124, KivMsg::kNotNumericArgument, {"~"});
      if (value_.IsNull()) return value_;
      uint64_t bits = 0;
      // Example: int8 5 gives bits ending in 0x05, ~ gives ...FA, and SetAs keeps the low byte
      // 0xFA, that is -6.
      std::memcpy(&bits, value_.Data(), static_cast<size_t>(BaseTypeFixedSize(type)));
      bits = ~bits;
      value_.SetAs(&bits, type);  // the low-order bytes, in place
      return value_;
    }
    case eocProduct:
    case eocQuotient:
    case eocRemainder:
    case eocBitAnd:
    case eocBitOr:
    case eocShiftLeft:
    case eocShiftRight:
    case eocBitXor: {
      // A run of one operator is one node: folded from the left, as binary
      // nodes grouped from the left would be.
      CopyIntoValue(Operand(0)->Evaluate());
      // Example: a / b / c is computed as (a / b) / c, one operand at a time, into value_.
      for (size_t i = 1; i < OperandCount(); ++i) {
        const TKivVariant& other = Operand(i)->Evaluate();
        if (!UntypedNullGivesNull(value_, other)) ApplyBinary(other);
      }
      return value_;
    }
    case eocAbs:
    case eocCeiling:
    case eocFloor:
    case eocPower:
    case eocRandom:
    case eocRound:
    case eocSign:
    case eocTruncate:
      return EvaluateFunction();
    default:
      KivRaiseFmt(30121, KivMsg::kUnknownOperator, {ExprOperatorText(Operator)});
  }
}

// Only the operators listed in Evaluate's binary case reach here, so the default branch is the XOR
// case.
void TKivExprNodeArithmetic::ApplyBinary(const TKivVariant& other) {
  switch (Operator) {
    case eocProduct:
      value_.Multiply(other);
      break;
    case eocQuotient:
      value_.Divide(other);
      break;
    case eocRemainder:
      value_.Modulo(other);
      break;
    case eocBitAnd:
      value_.BitAnd(other);
      break;
    case eocBitOr:
      value_.BitOr(other);
      break;
    case eocShiftLeft:
      value_.ShiftLeft(other);
      break;
    case eocShiftRight:
      value_.ShiftRight(other);
      break;
    default:
      value_.BitXor(other);
      break;
  }
}

// --- ISNULL ----------------------------------------------------------------------------------

TKivExprNodeIsNullFunction::TKivExprNodeIsNullFunction()
    : TKivExprNode(TKivExprNodeKind::IsNullFunction, eocIsNullFunction) {}

void TKivExprNodeIsNullFunction::Prepare() {
  TKivExprNode::Prepare();
  // The operand types are read again after each Prepare, on the first row that needs them.
  typesKnown_ = false;
}

// With one operand ISNULL is a predicate. With two it answers the first when that is non-NULL, and
// otherwise the second converted to the first's type.
const TKivVariant& TKivExprNodeIsNullFunction::Evaluate() {
  const TKivVariant& first = Operand(0)->Evaluate();
  if (OperandCount() == 1) {
    SetLogicalResult(first.IsNull());
    return value_;
  }
  if (!first.IsNull()) {
    CopyIntoValue(first);
    return value_;
  }
  if (!typesKnown_) {
    firstType_ = Operand(0)->GetDataType();
    secondType_ = Operand(1)->GetDataType();
    typesKnown_ = true;
  }
  auto isBinary = [](uint8_t t) { return t >= aftBytes && t <= aftWideMemo; };
  // Differing types raise when either one falls in the range aftBytes..aftWideMemo. This relies on
  // those codes being contiguous.
  if (firstType_ != secondType_ && (isBinary(firstType_) || isBinary(secondType_)))
    KivRaiseFmt(11600, KivMsg::kTypesMismatchInFunction,
                {"ISNULL", static_cast<int>(firstType_), static_cast<int>(secondType_)});
  const uint8_t firstBase = first.DataType();
  CopyIntoValue(Operand(1)->Evaluate());
  // A first operand that is an untyped NULL leaves the second's type as it is.
  if (firstBase != bftUnknown && value_.DataType() != firstBase) value_.ConvertTo(firstBase);
  return value_;
}

// --- string functions ----------------------------------------------------------------------

TKivExprNodeStringFunction::TKivExprNodeStringFunction(uint8_t op)
    : TKivExprNode(TKivExprNodeKind::StringFunction, op) {}

const TKivVariant& TKivExprNodeStringFunction::Evaluate() {
  switch (Operator) {
    case eocConcat: {
      // The empty text is NULL in this engine, so a NULL operand adds
      // nothing rather than swallowing the whole result.
      bool wide = false;
      // Each operand is evaluated once here only to detect wide text; the joining loops below read
      // each operand's Value() and do not evaluate it again.
      for (size_t i = 0; i < OperandCount(); ++i)
        wide = wide || IsWideStringType(Operand(i)->Evaluate().DataType());
      if (wide) {
        std::u16string text;
        for (size_t i = 0; i < OperandCount(); ++i) text += Operand(i)->Value().AsWideString();
        value_.Clear(bftWideString);
        value_.SetAsWideString(text);
      } else {
        std::string text;
        for (size_t i = 0; i < OperandCount(); ++i) text += Operand(i)->Value().AsString();
        value_.Clear(bftString);
        value_.SetAsString(text);
      }
      return value_;
    }
    case eocUpper:
    case eocLower:
    case eocTrim:
    case eocLTrim:
    case eocRTrim: {
      const TKivVariant& v = Operand(0)->Evaluate();
      // Wide large objects are handled as 8-bit text and answered as 8-bit text.
      const bool wide = IsWideStringType(v.DataType()) && !IsLargeObjectType(v.DataType());
      if (v.IsNull()) {
        value_.Clear(wide ? bftWideString : bftString);
        return value_;
      }
      // All five work on the 8-bit text; a wide input goes back to wide through AnsiToWide.
      std::string text = v.AsString();
      if (Operator == eocUpper) {
        text = KivPlatform::AnsiUpperCase(text);
      } else if (Operator == eocLower) {
        text = KivPlatform::AnsiLowerCase(text);
      } else {
        size_t begin = 0;
        size_t end = text.size();
        if (Operator != eocRTrim)
          while (begin < end && IsBlank(text[begin])) ++begin;
        if (Operator != eocLTrim)
          while (end > begin && IsBlank(text[end - 1])) --end;
        // Example: "  ab " gives "ab" for TRIM, "ab " for LTRIM and "  ab" for RTRIM.
        text = text.substr(begin, end - begin);
      }
      if (wide) {
        value_.Clear(bftWideString);
        value_.SetAsWideString(KivPlatform::AnsiToWide(text));
      } else {
        value_.Clear(bftString);
        value_.SetAsString(text);
      }
      return value_;
    }
    case eocLength: {
      const TKivVariant& v = Operand(0)->Evaluate();
      if (v.IsNull()) {
        value_.Clear(bftSignedInt32);
        return value_;
      }
      // String types use StringLength; any other type is measured by the length of its AsString
      // text.
      const int32_t length =
          IsStringType(v.DataType()) ? v.StringLength() : static_cast<int32_t>(v.AsString().size());
      value_.Clear(bftSignedInt32);
      value_.SetAsInteger(length);
      return value_;
    }
    case eocPosition: {
      const TKivVariant& needle = Operand(0)->Evaluate();
      const TKivVariant& haystack = Operand(1)->Evaluate();
      value_.Clear(bftSignedInt32);
      if (needle.IsNull() || haystack.IsNull()) return value_;
      const size_t at = haystack.AsString().find(needle.AsString());
      // The position is 1-based and 0 when the needle is absent: "b" in "abc" is found at 1, so
      // the answer is 2.
      value_.SetAsInteger(at == std::string::npos ? 0 : static_cast<int32_t>(at) + 1);
      return value_;
    }
    case eocSubstring: {
      const TKivVariant& v = Operand(0)->Evaluate();
      const TKivVariant& start = Operand(1)->Evaluate();
      const TKivVariant* length = OperandCount() > 2 ? &Operand(2)->Evaluate() : nullptr;
      value_.Clear(bftString);
      if (v.IsNull() || start.IsNull() || (length != nullptr && length->IsNull())) return value_;
      const std::string text = v.AsString();
      const int64_t from = start.AsLargeInt();             // 1-based; may lie before the text
      int64_t to = static_cast<int64_t>(text.size()) + 1;  // exclusive
      // A negative length counts as 0. Characters requested before the text use up the length.
      // Example: SUBSTRING('abcdef', 0, 3) gives to = min(7, 3) = 3 and begin = 1, so the answer
      // is "ab".
      if (length != nullptr) to = std::min(to, from + std::max<int64_t>(length->AsLargeInt(), 0));
      const int64_t begin = std::max<int64_t>(from, 1);
      // When to does not exceed begin, the result stays a NULL string. Example: SUBSTRING('abc',
      // 5) gives to = 4 and begin = 5.
      if (to > begin)
        value_.SetAsString(std::string_view(text).substr(static_cast<size_t>(begin - 1),
                                                         static_cast<size_t>(to - begin)));
      return value_;
    }
    default:
      KivRaiseFmt(30131, KivMsg::kUnknownOperator, {ExprOperatorText(Operator)});
  }
}

// --- aggregates, CAST, sub-queries, other functions --------------------------------------

TKivExprNodeAggregated::TKivExprNodeAggregated(uint8_t op, bool distinct)
    : TKivExprNode(TKivExprNodeKind::Aggregated, op), distinct_(distinct) {}

const TKivVariant& TKivExprNodeAggregated::Evaluate() {
  // 31151: only the grouping operator gives an aggregate a value.
  if (!hasResult_) KivRaiseFmt(31151, KivMsg::kAggregateMisplaced, {ExprOperatorText(Operator)});
  return value_;
}

// Stores the value handed in by the grouping step and marks the node answerable, so Evaluate stops
// raising.
void TKivExprNodeAggregated::SetGroupResult(const TKivVariant& value) {
  value_.Assign(value, true);
  hasResult_ = true;
}

void TKivExprNodeAggregated::ResetAggregate() {}

// ResetAggregate does nothing, and Accumulate always raises not-supported with the operator's
// text.
void TKivExprNodeAggregated::Accumulate() {
  RaiseNotSupported(ExprOperatorText(Operator));
}

TKivExprNodeCast::TKivExprNodeCast(uint8_t targetType, int32_t targetSize)
    : TKivExprNode(TKivExprNodeKind::Cast, eocCast),
      targetType_(targetType),
      targetSize_(targetSize) {}

// The operand is converted to the target's base type first. A positive declared length then cuts
// 8-bit non-LOB text: CAST('abcdef' AS CHAR(3)) gives "abc".
const TKivVariant& TKivExprNodeCast::Evaluate() {
  CopyIntoValue(Operand(0)->Evaluate());
  const uint8_t base = AdvancedToBaseType(targetType_);
  if (value_.DataType() != base) value_.ConvertTo(base);
  // A declared length cuts 8-bit text to it.
  if (targetSize_ > 0 && !value_.IsNull() && IsStringType(base) && !IsWideStringType(base) &&
      !IsLargeObjectType(base) && value_.StringLength() > targetSize_) {
    const std::string text = value_.AsString();
    value_.Clear(base);
    value_.SetAsString(std::string_view(text).substr(0, static_cast<size_t>(targetSize_)));
  }
  return value_;
}

TKivExprNodeFunction::TKivExprNodeFunction(TKivExprNodeKind kind, uint8_t op, std::string name,
                                           int32_t extra)
    : TKivExprNode(kind, op), name_(std::move(name)), extra_(extra) {}

// TOSTRING is answered here, with NULL giving a NULL string. Date-kind nodes and TOBLOB go to
// EvaluateDateOrBlob, and LASTAUTOINC to its own method. Anything else raises not-supported with
// the upper-cased name.
const TKivVariant& TKivExprNodeFunction::Evaluate() {
  if (Operator == eocToString) {
    const TKivVariant& v = Operand(0)->Evaluate();
    value_.Clear(bftString);
    if (!v.IsNull()) value_.SetAsString(v.AsString());
    return value_;
  }
  if (Kind() == TKivExprNodeKind::DateFunction || Operator == eocToBlob)
    return EvaluateDateOrBlob();
  if (Operator == eocLastAutoinc) return EvaluateLastAutoinc();
  RaiseNotSupported(KivPlatform::AnsiUpperCase(name_));
}
