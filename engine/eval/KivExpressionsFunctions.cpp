// The numeric functions: ABS, CEILING, FLOOR, POWER, RANDOM, ROUND, SIGN and
// TRUNCATE. A NULL argument gives a NULL result. Integers stay integers
// where the result is one (ABS, CEILING, FLOOR, ROUND, TRUNCATE keep the
// argument's type), so no 64-bit value goes through a double and loses
// digits; the other numbers are computed in long double and stored back in
// their own type.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "eval/KivExpressions.h"

namespace {

bool IsSignedInteger(uint8_t type) {
  return type >= bftSignedInt8 && type <= bftSignedInt64;
}

const char* FunctionName(uint8_t op) {
  switch (op) {
    case eocAbs:
      return "ABS";
    case eocCeiling:
      return "CEILING";
    case eocFloor:
      return "FLOOR";
    case eocPower:
      return "POWER";
    case eocRandom:
      return "RANDOM";
    case eocRound:
      return "ROUND";
    case eocSign:
      return "SIGN";
    default:
      return "TRUNCATE";
  }
}

// The argument as a number; other types fail with 30124 naming the function.
void RequireNumeric(const TKivVariant& v, uint8_t op) {
  if (!IsNumericType(v.DataType()))
    KivRaiseFmt(30124, KivMsg::kNotNumericArgument, {FunctionName(op)});
}

// The random numbers of one thread; seeded once from the system.
std::mt19937_64& RandomEngine() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

// x rounded (or cut, when truncate) to `digits` decimals; negative digits
// round to tens, hundreds, ... Halves round away from zero.
long double RoundTo(long double x, int64_t digits, bool truncate) {
  if (digits > 30) return x;
  if (digits < -30) return 0;
  const long double scale = std::pow(10.0L, static_cast<long double>(digits));
  const long double scaled = x * scale;
  const long double whole = truncate ? std::trunc(scaled) : std::round(scaled);
  return whole / scale;
}

// An integer rounded (or cut) to a negative number of decimals, or
// unchanged; false when the result does not fit 64 bits.
bool RoundInteger(int64_t v, int64_t digits, bool truncate, int64_t& out) {
  if (digits >= 0) {
    out = v;
    return true;
  }
  if (digits < -18) {
    // A unit of 10^19 or more: everything rounds to 0, except that values
    // from half of 10^19 on would round to 10^19, which 64 bits cannot hold.
    out = 0;
    if (truncate || digits < -19) return true;
    return v > -5000000000000000000LL && v < 5000000000000000000LL;
  }
  int64_t unit = 1;
  for (int64_t i = 0; i < -digits; ++i) unit *= 10;
  int64_t q = v / unit;
  const int64_t r = v % unit;  // |r| < unit <= 10^18: 2|r| fits
  if (!truncate && 2 * (r < 0 ? -r : r) >= unit) q += v < 0 ? -1 : 1;
  int64_t result = 0;
  if (__builtin_mul_overflow(q, unit, &result)) return false;
  out = result;
  return true;
}

}  // namespace

const TKivVariant& TKivExprNodeArithmetic::EvaluateFunction() {
  if (Operator == eocRandom) {
    if (OperandCount() == 0) {
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      value_.Clear(bftFloat);
      value_.SetAsFloat(unit(RandomEngine()));
      return value_;
    }
    // RANDOM(n): an integer from 0 to n - 1.
    const TKivVariant& range = Operand(0)->Evaluate();
    value_.Clear(bftSignedInt64);
    if (range.IsNull()) return value_;
    RequireNumeric(range, Operator);
    const int64_t n = range.AsLargeInt();
    if (n <= 0) {
      value_.SetAsLargeInt(0);
      return value_;
    }
    std::uniform_int_distribution<int64_t> pick(0, n - 1);
    value_.SetAsLargeInt(pick(RandomEngine()));
    return value_;
  }

  const TKivVariant& arg = Operand(0)->Evaluate();
  const TKivVariant* second = OperandCount() > 1 ? &Operand(1)->Evaluate() : nullptr;
  const uint8_t type = arg.DataType();
  if (arg.IsNull() || (second != nullptr && second->IsNull())) {
    uint8_t nullType = type;
    if (Operator == eocSign) nullType = bftSignedInt32;
    if (Operator == eocPower) nullType = bftFloat;
    value_.Clear(nullType);
    return value_;
  }
  RequireNumeric(arg, Operator);
  if (second != nullptr) RequireNumeric(*second, Operator);

  if (Operator == eocSign) {
    int32_t sign = 0;
    if (IsIntegerType(type)) {
      if (IsSignedInteger(type)) {
        const int64_t v = arg.AsLargeInt();
        sign = v < 0 ? -1 : v > 0 ? 1 : 0;
      } else {
        sign = arg.AsLargeInt() != 0 ? 1 : 0;
      }
    } else {
      const long double v = arg.AsExtended();
      sign = v < 0 ? -1 : v > 0 ? 1 : 0;
    }
    value_.Clear(bftSignedInt32);
    value_.SetAsInteger(sign);
    return value_;
  }

  if (Operator == eocPower) {
    const double r = std::pow(arg.AsFloat(), second->AsFloat());
    if (std::isnan(r) || std::isinf(r))
      KivRaiseFmt(30125, KivMsg::kDivisionError, {"POWER out of range"});
    value_.Clear(bftFloat);
    value_.SetAsFloat(r);
    return value_;
  }

  if (IsIntegerType(type)) {
    CopyIntoValue(arg);
    if (Operator == eocAbs) {
      if (IsSignedInteger(type) && arg.AsLargeInt() < 0) value_.Negate();  // 30126 at the minimum
      return value_;
    }
    if (Operator == eocCeiling || Operator == eocFloor) return value_;
    // ROUND / TRUNCATE of an integer: only negative digit counts change it.
    const int64_t digits = second != nullptr ? second->AsLargeInt() : 0;
    if (digits >= 0) return value_;
    int64_t rounded = 0;
    if (!RoundInteger(arg.AsLargeInt(), digits, Operator == eocTruncate, rounded) ||
        (!IsSignedInteger(type) && rounded < 0))
      KivRaiseFmt(30125, KivMsg::kDivisionError, {"ROUND out of range"});
    TKivVariant result(bftSignedInt64);
    result.SetAsLargeInt(rounded);
    result.ConvertTo(type);  // 30051 when the type cannot hold it
    CopyIntoValue(result);
    return value_;
  }

  // Floating, currency: computed in long double, stored in the argument's type.
  const long double x = arg.AsExtended();
  long double r = x;
  switch (Operator) {
    case eocAbs:
      r = std::fabs(x);
      break;
    case eocCeiling:
      r = std::ceil(x);
      break;
    case eocFloor:
      r = std::floor(x);
      break;
    case eocRound:
    case eocTruncate:
      r = RoundTo(x, second != nullptr ? second->AsLargeInt() : 0, Operator == eocTruncate);
      break;
    default:
      KivRaiseFmt(30121, KivMsg::kUnknownOperator, {ExprOperatorText(Operator)});
  }
  if (type == bftFloat) {
    value_.Clear(bftFloat);
    value_.SetAsFloat(static_cast<double>(r));
    return value_;
  }
  TKivVariant result(bftExtended);
  result.SetAsExtended(r);
  result.ConvertTo(type);
  CopyIntoValue(result);
  return value_;
}
