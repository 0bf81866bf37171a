// Negation and the binary arithmetic of value objects.
//
// Rules of the binary operators (this := this <op> other):
//  - Both operands are first brought to their common base type (the same
//    asymmetric table comparisons use), and the operation runs in that type;
//    the result replaces this value as owned data of that type, never
//    writing into a borrowed buffer.
//  - Type checks come before the NULL test, so an expression that can never
//    be computed fails even on a row where an operand happens to be NULL.
//    A NULL operand then makes the result a NULL of the common type.
//  - Add with a string operand concatenates both texts in the common type,
//    which must then be a string type (a text meeting a date, time or
//    date-time has a date common type, and fails like any non-number).
//  - Otherwise both operands must be numeric (integers, SINGLE, FLOAT,
//    EXTENDED, CURRENCY); LOGICAL and the date types are not. Bit operations
//    and shifts take integer operands only.
//  - Integers compute exactly in 64 bits from the operands' own values (a
//    non-integer operand converted to the common type first); a sum,
//    difference, product or quotient that 64 bits or the common type cannot
//    hold fails with 30127 (INT64_MIN / -1 included) instead of wrapping. Division truncates toward
//    zero; a remainder always fits (INT64_MIN % -1 is 0). Bit operations keep
//    the low-order bits of the common type: shift counts are taken modulo 64,
//    and a right shift of a signed type copies the sign bit.
//  - SINGLE, FLOAT and CURRENCY compute in double, EXTENDED in long double;
//    Modulo of floats is fmod. Overflow of floats gives IEEE infinities.
//  - Division and Modulo by zero (integer or float, either sign of zero)
//    fail with 30125.

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "platform/KivLocale.h"
#include "value/KivVariant.h"

static_assert(std::endian::native == std::endian::little);
static_assert(std::numeric_limits<long double>::digits == 64 && sizeof(long double) >= 10);

namespace {

enum class TArithOp : uint8_t {
  kAdd,
  kSubtract,
  kMultiply,
  kDivide,
  kModulo,
  kBitAnd,
  kBitOr,
  kBitXor,
  kShiftLeft,
  kShiftRight,
};

std::string_view OperatorSymbol(TArithOp op) {
  switch (op) {
    case TArithOp::kAdd:
      return "+";
    case TArithOp::kSubtract:
      return "-";
    case TArithOp::kMultiply:
      return "*";
    case TArithOp::kDivide:
      return "/";
    case TArithOp::kModulo:
      return "%";
    case TArithOp::kBitAnd:
      return "&";
    case TArithOp::kBitOr:
      return "|";
    case TArithOp::kBitXor:
      return "^";
    case TArithOp::kShiftLeft:
      return "<<";
    case TArithOp::kShiftRight:
      return ">>";
  }
  return "?";
}

bool IsBitOperation(TArithOp op) {
  return op == TArithOp::kBitAnd || op == TArithOp::kBitOr || op == TArithOp::kBitXor ||
         op == TArithOp::kShiftLeft || op == TArithOp::kShiftRight;
}

[[noreturn]] void RaiseNotNumeric(TArithOp op) {
  KivRaiseFmt(30124, KivMsg::kNotNumericArgument, {OperatorSymbol(op)});
}

[[noreturn]] void RaiseDivisionByZero() {
  KivRaiseFmt(30125, KivMsg::kDivisionError, {"Division by zero"});
}

[[noreturn]] void RaiseOverflow(TArithOp op, int64_t a, int64_t b, uint8_t type) {
  KivRaiseFmt(30127, KivMsg::kIntegerOverflow, {a, OperatorSymbol(op), b, BaseTypeName(type)});
}

bool IsSignedIntegerType(uint8_t type) {
  return type >= bftSignedInt8 && type <= bftSignedInt64;
}

// Whether the integer type holds v.
bool FitsIntegerType(int64_t v, uint8_t type) {
  const uint64_t max = IntegerTypeMax(type);
  if (v >= 0) return static_cast<uint64_t>(v) <= max;
  // -(v + 1) cannot overflow; a signed type holds -(max + 1) .. -1.
  return IsSignedIntegerType(type) && static_cast<uint64_t>(-(v + 1)) <= max;
}

// Puts the result into `target` as owned data. An owned buffer of the right
// type and size is overwritten where it is, so repeated arithmetic on one
// value does not allocate; a borrowed one is never written through.
void StoreResult(TKivVariant& target, uint8_t type, const void* bytes, int32_t size) {
  if (!target.IsNull() && !target.Borrowed() && target.DataType() == type &&
      target.DataSize() == size) {
    std::memcpy(target.Data(), bytes, static_cast<size_t>(size));
    return;
  }
  target.SetData(bytes, size, type, true);
}

// Integer of an integer base type, sign- or zero-extended to 64 bits.
int64_t LoadInteger(uint8_t type, const uint8_t* p) {
  auto load = [p]<typename T>(T) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<int64_t>(v);
  };
  switch (type) {
    case bftSignedInt8:
      return load(int8_t{});
    case bftSignedInt16:
      return load(int16_t{});
    case bftSignedInt32:
      return load(int32_t{});
    case bftSignedInt64:
      return load(int64_t{});
    case bftUnsignedInt8:
      return load(uint8_t{});
    case bftUnsignedInt16:
      return load(uint16_t{});
    default:  // bftUnsignedInt32
      return load(uint32_t{});
  }
}

// The low-order bytes of v that the integer type holds.
void StoreInteger(TKivVariant& target, uint8_t type, uint64_t v) {
  uint8_t bytes[8];
  std::memcpy(bytes, &v, sizeof bytes);
  StoreResult(target, type, bytes, BaseTypeFixedSize(type));
}

long double LoadExtended(const uint8_t* p) {
  long double v = 0;
  std::memcpy(&v, p, 10);
  return v;
}

// Largest finite magnitude a float type holds (CURRENCY computes in double).
long double FloatingTypeMax(uint8_t type) {
  switch (type) {
    case bftSingle:
      return std::numeric_limits<float>::max();
    case bftExtended:
      return std::numeric_limits<long double>::max();
    default:
      return std::numeric_limits<double>::max();
  }
}

// Float types as the type in which they compute.
long double LoadFloating(uint8_t type, const uint8_t* p) {
  switch (type) {
    case bftSingle: {
      float v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    case bftExtended:
      return LoadExtended(p);
    default: {  // FLOAT, CURRENCY
      double v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
  }
}

// Rounds v to the precision of the float type and stores it.
void StoreFloating(TKivVariant& target, uint8_t type, long double v) {
  uint8_t bytes[sizeof(long double)] = {};
  switch (type) {
    case bftSingle: {
      const float f = static_cast<float>(v);
      std::memcpy(bytes, &f, sizeof f);
      break;
    }
    case bftExtended:
      std::memcpy(bytes, &v, sizeof v);
      break;
    default: {
      const double d = static_cast<double>(v);
      std::memcpy(bytes, &d, sizeof d);
      break;
    }
  }
  StoreResult(target, type, bytes, BaseTypeFixedSize(type));
}

// The operation on two operands of the integer type `type` (sign- or
// zero-extended to 64 bits); the result fits `type` or the call fails.
int64_t IntegerResult(TArithOp op, int64_t a, int64_t b, uint8_t type) {
  const uint64_t ua = static_cast<uint64_t>(a);
  const uint64_t ub = static_cast<uint64_t>(b);
  int64_t r = 0;
  switch (op) {
    case TArithOp::kAdd:
      if (__builtin_add_overflow(a, b, &r)) RaiseOverflow(op, a, b, type);
      break;
    case TArithOp::kSubtract:
      if (__builtin_sub_overflow(a, b, &r)) RaiseOverflow(op, a, b, type);
      break;
    case TArithOp::kMultiply:
      if (__builtin_mul_overflow(a, b, &r)) RaiseOverflow(op, a, b, type);
      break;
    case TArithOp::kDivide:
      if (b == 0) RaiseDivisionByZero();
      // The one quotient beyond 64 bits (and a trap in the hardware).
      if (b == -1 && a == std::numeric_limits<int64_t>::min()) RaiseOverflow(op, a, b, type);
      r = a / b;
      break;
    case TArithOp::kModulo:
      if (b == 0) RaiseDivisionByZero();
      // |a % b| < |b|, so a remainder always fits; % -1 alone may trap.
      return b == -1 ? 0 : a % b;
    case TArithOp::kBitAnd:
      return static_cast<int64_t>(ua & ub);
    case TArithOp::kBitOr:
      return static_cast<int64_t>(ua | ub);
    case TArithOp::kBitXor:
      return static_cast<int64_t>(ua ^ ub);
    case TArithOp::kShiftLeft:
    case TArithOp::kShiftRight:
      // A negative count has no meaning; a count of 64 or more moves every
      // bit out (the hardware would take it modulo 64 and keep some).
      if (b < 0) KivRaiseFmt(30129, KivMsg::kNegativeShiftCount, {b, OperatorSymbol(op)});
      if (op == TArithOp::kShiftLeft) return b >= 64 ? 0 : static_cast<int64_t>(ua << ub);
      // Unsigned operands are zero-extended, so this is a logical shift for
      // them and an arithmetic one for the signed types.
      return a >> (b >= 64 ? 63 : b);
  }
  if (!FitsIntegerType(r, type)) RaiseOverflow(op, a, b, type);
  return r;
}

template <typename T>
T FloatingResult(TArithOp op, T a, T b) {
  switch (op) {
    case TArithOp::kAdd:
      return a + b;
    case TArithOp::kSubtract:
      return a - b;
    case TArithOp::kMultiply:
      return a * b;
    case TArithOp::kDivide:
      if (b == 0) RaiseDivisionByZero();
      return a / b;
    case TArithOp::kModulo:
      if (b == 0) RaiseDivisionByZero();
      return std::fmod(a, b);
    default:  // bit operations were refused before
      return 0;
  }
}

// Encoded characters of a text before its terminator (or the end of a large
// object's content), as raw bytes: two per code unit for wide types.
std::string_view TextBytes(uint8_t type, const uint8_t* p, int32_t size) {
  const size_t limit = static_cast<size_t>(size < 0 ? 0 : size);
  size_t n = 0;
  if (IsWideStringType(type)) {
    while (n + 1 < limit && (p[n] | p[n + 1]) != 0) n += 2;
  } else {
    while (n < limit && p[n] != 0) ++n;
  }
  return {reinterpret_cast<const char*>(p), n};
}

// One operand as a value of the common type: itself when it has that type,
// else a converted copy kept in `holder`.
const TKivVariant& InCommonType(const TKivVariant& operand, uint8_t common, TKivVariant& holder) {
  if (operand.DataType() == common) return operand;
  holder = ConvertValue(operand.DataType(), operand.Data(), operand.DataSize(), common);
  return holder;
}

// The value of an operand whose common type is the integer type `common`:
// an integer operand's own value, any other converted to `common` first.
// False when the operand is NULL after conversion.
bool IntegerOperand(const TKivVariant& operand, uint8_t common, TKivVariant& holder,
                    int64_t& value) {
  if (IsIntegerType(operand.DataType())) {
    value = LoadInteger(operand.DataType(), operand.Data());
    return true;
  }
  const TKivVariant& converted = InCommonType(operand, common, holder);
  if (converted.IsNull()) return false;
  value = LoadInteger(common, converted.Data());
  return true;
}

// v cut to the width of the integer type and extended again by the type's
// signedness (-1 in UNSIGNEDINT16 is 65535).
int64_t InWidthOf(uint8_t type, int64_t v) {
  uint8_t bytes[8];
  std::memcpy(bytes, &v, sizeof bytes);
  return LoadInteger(type, bytes);
}

void Concatenate(TKivVariant& self, const TKivVariant& other, uint8_t common) {
  TKivVariant leftHolder;
  TKivVariant rightHolder;
  const TKivVariant& l = InCommonType(self, common, leftHolder);
  const TKivVariant& r = InCommonType(other, common, rightHolder);
  if (l.IsNull() || r.IsNull()) {
    self.Clear(common);
    return;
  }
  std::string bytes(TextBytes(common, l.Data(), l.DataSize()));
  bytes += TextBytes(common, r.Data(), r.DataSize());
  // Large objects keep their content only; the other texts end in their
  // terminator.
  if (!IsLargeObjectType(common)) bytes.append(IsWideStringType(common) ? 2 : 1, '\0');
  self.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), common, true);
}

void Arith(TKivVariant& self, const TKivVariant& other, TArithOp op) {
  const uint8_t leftType = self.DataType();
  const uint8_t rightType = other.DataType();
  const uint8_t common = CommonBaseType(leftType, rightType);

  if (op == TArithOp::kAdd && (IsStringType(leftType) || IsStringType(rightType))) {
    if (!IsStringType(common)) RaiseNotNumeric(op);
    Concatenate(self, other, common);
    return;
  }
  if (IsBitOperation(op)) {
    if (!IsIntegerType(leftType) || !IsIntegerType(rightType)) RaiseNotNumeric(op);
  } else if (!IsNumericType(leftType) || !IsNumericType(rightType)) {
    RaiseNotNumeric(op);
  }
  KIV_ASSERT(common != bftUnknown);  // every pair of numeric types has one

  if (self.IsNull() || other.IsNull()) {
    self.Clear(common);
    return;
  }
  TKivVariant leftHolder;
  TKivVariant rightHolder;
  if (IsIntegerType(common)) {
    // Integer operands take part with their own values, so -1 + 5 is 4 in
    // an unsigned common type; a non-integer operand is converted first.
    int64_t a = 0;
    int64_t b = 0;
    if (!IntegerOperand(self, common, leftHolder, a) ||
        !IntegerOperand(other, common, rightHolder, b)) {
      self.Clear(common);
      return;
    }
    if (IsBitOperation(op)) {
      // Bits are those of the operands in the common type's width.
      a = InWidthOf(common, a);
      b = InWidthOf(common, b);
    }
    StoreInteger(self, common, static_cast<uint64_t>(IntegerResult(op, a, b, common)));
    return;
  }
  const TKivVariant& l = InCommonType(self, common, leftHolder);
  const TKivVariant& r = InCommonType(other, common, rightHolder);
  if (l.IsNull() || r.IsNull()) {
    self.Clear(common);
    return;
  }
  const long double a = LoadFloating(common, l.Data());
  const long double b = LoadFloating(common, r.Data());
  const long double result =
      common == bftExtended ? FloatingResult(op, a, b)
                            : FloatingResult(op, static_cast<double>(a), static_cast<double>(b));
  // Finite operands whose result leaves the type's range overflow, as
  // integers do: an infinity is no measurement and no answer.
  if (std::isfinite(a) && std::isfinite(b) &&
      (!std::isfinite(result) || std::fabs(result) > FloatingTypeMax(common)))
    KivRaiseFmt(30128, KivMsg::kFloatOverflow,
                {KivPlatform::FormatFloatGeneral(static_cast<double>(a)), OperatorSymbol(op),
                 KivPlatform::FormatFloatGeneral(static_cast<double>(b)), BaseTypeName(common)});
  StoreFloating(self, common, result);
}

}  // namespace

void TKivVariant::Negate() {
  if (IsNull()) return;  // a NULL of any type stays as it is
  const uint8_t type = dataType_;
  switch (type) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftDate: {
      // The most negative value of a width has no negation in that width: it
      // is refused rather than left as itself. A DATE keeps the old rule
      // (its most negative day is the "no day" marker, which stays as it is).
      const int64_t v = LoadInteger(type == bftDate ? uint8_t{bftSignedInt32} : type, data_);
      if (type != bftDate && v == -static_cast<int64_t>(IntegerTypeMax(type)) - 1)
        KivRaiseFmt(30126, KivMsg::kNegationOutOfRange,
                    {static_cast<long long>(v), BaseTypeName(type)});
      StoreInteger(*this, type, 0 - static_cast<uint64_t>(v));
      return;
    }
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32: {
      // Negated as the signed number of the same width, whose bit pattern is
      // kept (5 as UNSIGNEDINT8 becomes 251); a value whose negation that
      // width cannot hold is refused.
      const int64_t v = LoadInteger(type, data_);
      const int64_t bound = int64_t{1} << (8 * BaseTypeFixedSize(type) - 1);
      if (v > bound)
        KivRaiseFmt(30126, KivMsg::kNegationOutOfRange,
                    {static_cast<long long>(v), BaseTypeName(type)});
      StoreInteger(*this, type, 0 - static_cast<uint64_t>(v));
      return;
    }
    case bftSingle:
    case bftFloat:
    case bftExtended:
    case bftCurrency:
      StoreFloating(*this, type, -LoadFloating(type, data_));
      return;
    case bftLogical: {
      int16_t v;
      std::memcpy(&v, data_, sizeof v);
      const int16_t inverted = v != 0 ? 0 : -1;  // -1 is what true is written as
      StoreResult(*this, type, &inverted, sizeof inverted);
      return;
    }
    default:
      KivRaiseFmt(30123, KivMsg::kCannotInvert, {BaseTypeName(type)});
  }
}

void TKivVariant::Add(const TKivVariant& other) {
  Arith(*this, other, TArithOp::kAdd);
}
void TKivVariant::Subtract(const TKivVariant& other) {
  Arith(*this, other, TArithOp::kSubtract);
}
void TKivVariant::Multiply(const TKivVariant& other) {
  Arith(*this, other, TArithOp::kMultiply);
}
void TKivVariant::Divide(const TKivVariant& other) {
  Arith(*this, other, TArithOp::kDivide);
}
void TKivVariant::Modulo(const TKivVariant& other) {
  Arith(*this, other, TArithOp::kModulo);
}
void TKivVariant::BitAnd(const TKivVariant& other) {
  Arith(*this, other, TArithOp::kBitAnd);
}
void TKivVariant::BitOr(const TKivVariant& other) {
  Arith(*this, other, TArithOp::kBitOr);
}
void TKivVariant::BitXor(const TKivVariant& other) {
  Arith(*this, other, TArithOp::kBitXor);
}
void TKivVariant::ShiftLeft(const TKivVariant& other) {
  Arith(*this, other, TArithOp::kShiftLeft);
}
void TKivVariant::ShiftRight(const TKivVariant& other) {
  Arith(*this, other, TArithOp::kShiftRight);
}
