// ConvertValue: encoded bytes of one base type into a new value of another.
//
// Every failure names both types: 30051 when the pair converts in general but
// this value does not (text that is no number, a value out of the target's
// range), 30052 when the pair never converts. The source bytes are only read,
// so a failed conversion leaves its caller's value untouched.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "platform/KivLocale.h"
#include "platform/KivText.h"
#include "value/KivVariant.h"

namespace {

constexpr int32_t kNoDay = std::numeric_limits<int32_t>::min();  // DATETIME without a date
constexpr int32_t kNoTime = -1;                                  // DATETIME without a time of day

[[noreturn]] void FailInside(uint8_t source, uint8_t target) {
  KivRaiseFmt(30051, KivMsg::kCannotCast, {BaseTypeName(source), BaseTypeName(target)});
}

[[noreturn]] void NoConversion(uint8_t source, uint8_t target) {
  KivRaiseFmt(30052, KivMsg::kCannotCast, {BaseTypeName(source), BaseTypeName(target)});
}

bool IsKnownType(uint8_t t) {
  return t >= bftChar && t <= bftVarBytes;
}
bool IsSignedType(uint8_t t) {
  return t >= bftSignedInt8 && t <= bftSignedInt64;
}
bool IsFloatingType(uint8_t t) {
  return t >= bftSingle && t <= bftExtended;
}
bool IsDateTimeType(uint8_t t) {
  return t >= bftDate && t <= bftDateTime;
}
bool IsFixedTextType(uint8_t t) {
  return IsStringType(t) && !IsLargeObjectType(t);
}
bool IsRawBytesType(uint8_t t) {
  return t == bftBytes || t == bftVarBytes;
}

// Value bytes sit at unaligned addresses (manager blocks, record buffers).
template <typename V>
V Load(const uint8_t* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

int64_t LoadSigned(uint8_t type, const uint8_t* p) {
  switch (type) {
    case bftSignedInt8:
      return Load<int8_t>(p);
    case bftSignedInt16:
      return Load<int16_t>(p);
    case bftSignedInt32:
      return Load<int32_t>(p);
    default:
      return Load<int64_t>(p);
  }
}

uint64_t LoadUnsigned(uint8_t type, const uint8_t* p) {
  switch (type) {
    case bftUnsignedInt8:
      return Load<uint8_t>(p);
    case bftUnsignedInt16:
      return Load<uint16_t>(p);
    default:
      return Load<uint32_t>(p);
  }
}

long double LoadFloating(uint8_t type, const uint8_t* p) {
  switch (type) {
    case bftSingle:
      return Load<float>(p);
    case bftExtended: {
      long double v = 0;  // padding beyond the 10 encoded bytes stays zero
      std::memcpy(&v, p, 10);
      return v;
    }
    default:  // FLOAT, CURRENCY
      return Load<double>(p);
  }
}

// --- texts -------------------------------------------------------------------

// 8-bit text up to its first zero, within the data.
std::string_view Text8(const uint8_t* p, int32_t size) {
  const char* c = reinterpret_cast<const char*>(p);
  size_t n = 0;
  while (n < static_cast<size_t>(size) && c[n] != '\0') ++n;
  return {c, n};
}

// UTF-16 text up to its first zero code unit (or all of it), within the data.
std::u16string Text16(const uint8_t* p, int32_t size, bool stopAtZero = true) {
  const size_t units = static_cast<size_t>(size) / 2;
  std::u16string out;
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    const char16_t u = Load<char16_t>(p + 2 * i);
    if (stopAtZero && u == 0) break;
    out.push_back(u);
  }
  return out;
}

std::string SourceTextAsAnsi(uint8_t source, const uint8_t* p, int32_t size) {
  if (IsWideStringType(source)) return KivPlatform::WideToAnsi(Text16(p, size));
  return std::string(Text8(p, size));
}

int32_t CheckedSize(size_t bytes, uint8_t source, uint8_t target) {
  if (bytes > static_cast<size_t>(std::numeric_limits<int32_t>::max())) FailInside(source, target);
  return static_cast<int32_t>(bytes);
}

// Bytes as they stand; a large object keeps all of them, including zeros.
TKivVariant RawValue(uint8_t target, const void* bytes, size_t size, uint8_t source) {
  TKivVariant r(target);
  if (size == 0) return r;
  r.Allocate(CheckedSize(size, source, target));
  std::memcpy(r.Data(), bytes, size);
  return r;
}

// An 8-bit text as CHAR/STRING (cut at a zero, terminated; empty = NULL) or as
// the content of a large object (no terminator).
TKivVariant Text8Value(uint8_t target, std::string_view text, uint8_t source) {
  if (IsLargeObjectType(target)) return RawValue(target, text.data(), text.size(), source);
  text = text.substr(0, text.find('\0'));
  TKivVariant r(target);
  if (text.empty()) return r;
  r.Allocate(CheckedSize(text.size() + 1, source, target));
  std::memcpy(r.Data(), text.data(), text.size());
  r.Data()[text.size()] = 0;
  return r;
}

// A UTF-16 text as WIDECHAR/WIDESTRING (terminated) or as large-object content.
TKivVariant Text16Value(uint8_t target, std::u16string_view text, uint8_t source) {
  if (IsLargeObjectType(target)) return RawValue(target, text.data(), text.size() * 2, source);
  text = text.substr(0, text.find(u'\0'));
  TKivVariant r(target);
  if (text.empty()) return r;
  r.Allocate(CheckedSize((text.size() + 1) * 2, source, target));
  std::memcpy(r.Data(), text.data(), text.size() * 2);
  std::memset(r.Data() + text.size() * 2, 0, 2);
  return r;
}

// Text produced by a conversion (numbers, dates, logicals) into a fixed text.
TKivVariant TextValue(uint8_t target, std::string_view text, uint8_t source) {
  if (IsWideStringType(target)) return Text16Value(target, KivPlatform::AnsiToWide(text), source);
  return Text8Value(target, text, source);
}

// --- fixed-size results --------------------------------------------------------

TKivVariant FixedValue(uint8_t target, const void* bytes) {
  TKivVariant r(target);
  const int32_t size = BaseTypeFixedSize(target);
  r.Allocate(size);
  std::memcpy(r.Data(), bytes, static_cast<size_t>(size));
  return r;
}

int64_t IntegerMin(uint8_t t) {
  switch (t) {
    case bftSignedInt8:
      return std::numeric_limits<int8_t>::min();
    case bftSignedInt16:
      return std::numeric_limits<int16_t>::min();
    case bftSignedInt32:
      return std::numeric_limits<int32_t>::min();
    case bftSignedInt64:
      return std::numeric_limits<int64_t>::min();
    default:
      return 0;
  }
}

bool SignedFits(int64_t v, uint8_t t) {
  return v >= IntegerMin(t) && (v < 0 || static_cast<uint64_t>(v) <= IntegerTypeMax(t));
}

// The low-order bytes of a 64-bit two's complement image (little-endian), so
// a wider source is cut and a narrower signed source arrives sign-extended.
TKivVariant IntegerBits(uint8_t target, uint64_t bits) {
  return FixedValue(target, &bits);
}

TKivVariant CheckedSigned(int64_t v, uint8_t source, uint8_t target) {
  if (!SignedFits(v, target)) FailInside(source, target);
  return IntegerBits(target, static_cast<uint64_t>(v));
}

// Floating value to an integer type: truncated toward zero, then range-checked
// in long double, which holds every bound of the integer types exactly.
TKivVariant TruncatedInteger(long double v, uint8_t source, uint8_t target) {
  if (std::isnan(v)) FailInside(source, target);
  const long double whole = std::trunc(v);
  if (whole < static_cast<long double>(IntegerMin(target)) ||
      whole > static_cast<long double>(IntegerTypeMax(target)))
    FailInside(source, target);
  if (whole < 0) return IntegerBits(target, static_cast<uint64_t>(static_cast<int64_t>(whole)));
  return IntegerBits(target, static_cast<uint64_t>(whole));
}

// SINGLE, FLOAT, EXTENDED or CURRENCY rounded to the target's precision. A
// finite value beyond the target's range is a range violation, not infinity;
// NaN and infinities pass through.
TKivVariant FloatingValue(long double v, uint8_t source, uint8_t target) {
  switch (target) {
    case bftSingle: {
      if (std::isfinite(v) && std::fabs(v) > FLT_MAX) FailInside(source, target);
      const float f = static_cast<float>(v);
      return FixedValue(target, &f);
    }
    case bftExtended:
      return FixedValue(target, &v);  // the first 10 bytes are the x87 value
    default: {                        // FLOAT, CURRENCY
      if (std::isfinite(v) && std::fabs(v) > DBL_MAX) FailInside(source, target);
      const double d = static_cast<double>(v);
      return FixedValue(target, &d);
    }
  }
}

TKivVariant LogicalValue(bool v) {
  const int16_t encoded = v ? -1 : 0;
  return FixedValue(bftLogical, &encoded);
}

// DATE, TIME or DATETIME from the day and millisecond parts of another of
// them. A part the target needs but the source lacks: a DATE without day
// keeps the no-day marker, a TIME without time of day is midnight.
TKivVariant DateTimeValue(int32_t day, int32_t ms, uint8_t target) {
  switch (target) {
    case bftDate:
      return FixedValue(target, &day);
    case bftTime: {
      const int32_t time = ms == kNoTime ? 0 : ms;
      return FixedValue(target, &time);
    }
    default: {
      const TKivDateTimeRec rec{day, ms};
      return FixedValue(target, &rec);
    }
  }
}

int32_t CheckedDay(long double whole, uint8_t source, uint8_t target) {
  if (!(whole >= std::numeric_limits<int32_t>::min() &&
        whole <= std::numeric_limits<int32_t>::max()))
    FailInside(source, target);
  return static_cast<int32_t>(whole);
}

// --- by source ---------------------------------------------------------------

TKivVariant SameType(uint8_t type, const uint8_t* p, int32_t size) {
  if (IsFixedTextType(type)) {
    if (IsWideStringType(type)) return Text16Value(type, Text16(p, size), type);
    return Text8Value(type, Text8(p, size), type);
  }
  const int32_t fixed = BaseTypeFixedSize(type);
  return RawValue(type, p, static_cast<size_t>(fixed > 0 ? fixed : size), type);
}

// Into a large object only texts convert. Each large object keeps its own
// encoding: MEMO holds 8-bit text and WIDEMEMO UTF-16 (a text of the other
// width goes through the code page), BLOB takes the text's own bytes. BLOB to
// or from another large object copies the bytes; MEMO and WIDEMEMO convert
// their whole content through the code page.
TKivVariant TextToLargeObject(uint8_t s, const uint8_t* p, int32_t size, uint8_t t) {
  if (IsLargeObjectType(s)) {
    if (s == bftBlob || t == bftBlob) return RawValue(t, p, static_cast<size_t>(size), s);
    if (t == bftWideMemo)
      return Text16Value(
          t, KivPlatform::AnsiToWide({reinterpret_cast<const char*>(p), static_cast<size_t>(size)}),
          s);
    return Text8Value(t, KivPlatform::WideToAnsi(Text16(p, size, false)), s);
  }
  if (IsWideStringType(s)) {
    const std::u16string text = Text16(p, size);
    if (t == bftMemo) return Text8Value(t, KivPlatform::WideToAnsi(text), s);
    return Text16Value(t, text, s);
  }
  const std::string_view text = Text8(p, size);
  if (t == bftWideMemo) return Text16Value(t, KivPlatform::AnsiToWide(text), s);
  return Text8Value(t, text, s);
}

// Texts: CHAR, STRING, WIDECHAR, WIDESTRING and the large objects, which are
// read as text up to their first zero.
TKivVariant FromText(uint8_t s, const uint8_t* p, int32_t size, uint8_t t) {
  if (IsLargeObjectType(t)) return TextToLargeObject(s, p, size, t);
  if (IsStringType(t)) {
    if (IsWideStringType(s)) {
      const std::u16string text = Text16(p, size);
      if (IsWideStringType(t)) return Text16Value(t, text, s);
      return Text8Value(t, KivPlatform::WideToAnsi(text), s);
    }
    const std::string_view text = Text8(p, size);
    if (IsWideStringType(t)) return Text16Value(t, KivPlatform::AnsiToWide(text), s);
    return Text8Value(t, text, s);
  }

  const std::string text = SourceTextAsAnsi(s, p, size);
  if (IsIntegerType(t)) {
    // Integer text always goes through the 32-bit reader, except for
    // SIGNEDINT64: so UNSIGNEDINT32 takes only 0..2147483647 from text.
    int64_t v = 0;
    if (t == bftSignedInt64) {
      if (!KivPlatform::ParseInt64(text, v)) FailInside(s, t);
    } else {
      int32_t v32 = 0;
      if (!KivPlatform::ParseInt32(text, v32)) FailInside(s, t);
      v = v32;
    }
    return CheckedSigned(v, s, t);
  }
  switch (t) {
    case bftSingle:
    case bftFloat: {
      // Read straight into a double, so FLOAT gets the nearest double and not
      // a second rounding of the nearest long double.
      double v = 0;
      if (!KivPlatform::ParseFloatDot(text, v)) FailInside(s, t);
      return FloatingValue(v, s, t);
    }
    case bftExtended: {
      long double v = 0;
      if (!KivPlatform::ParseFloatDot(text, v)) FailInside(s, t);
      return FloatingValue(v, s, t);
    }
    case bftCurrency: {
      double amount = 0;
      if (!KivPlatform::ParseCurrency(text, amount)) FailInside(s, t);
      return FloatingValue(amount, s, t);
    }
    case bftDate: {
      int32_t day = 0;
      if (!KivPlatform::ParseDate(text, day)) FailInside(s, t);
      return DateTimeValue(day, kNoTime, t);
    }
    case bftTime: {
      int32_t ms = 0;
      if (!KivPlatform::ParseTime(text, ms)) FailInside(s, t);
      return FixedValue(t, &ms);
    }
    case bftDateTime: {
      int32_t day = 0;
      int32_t ms = 0;
      if (!KivPlatform::ParseDateTime(text, day, ms)) FailInside(s, t);
      return DateTimeValue(day, ms, t);
    }
    case bftLogical: {
      const std::string upper = KivPlatform::AnsiUpperCase(text);
      return LogicalValue(upper == "1" || upper == "TRUE");
    }
    default:
      NoConversion(s, t);
  }
}

TKivVariant FromInteger(uint8_t s, const uint8_t* p, uint8_t t) {
  const bool isSigned = IsSignedType(s);
  const int64_t sv = isSigned ? LoadSigned(s, p) : 0;
  const uint64_t uv = isSigned ? static_cast<uint64_t>(sv) : LoadUnsigned(s, p);

  if (IsFixedTextType(t))
    return TextValue(t, isSigned ? std::to_string(sv) : std::to_string(uv), s);
  if (IsIntegerType(t)) {
    // Every value must fit the target: its low-order bits alone would be
    // another number (9999999999 stored as 1410065407).
    if (isSigned) return CheckedSigned(sv, s, t);
    if (uv > IntegerTypeMax(t)) FailInside(s, t);
    return IntegerBits(t, uv);
  }
  if (IsFloatingType(t) || t == bftCurrency) {
    return FloatingValue(isSigned ? static_cast<long double>(sv) : static_cast<long double>(uv), s,
                         t);
  }
  if (IsDateTimeType(t)) {
    int32_t n = 0;
    if (isSigned) {
      n = static_cast<int32_t>(static_cast<uint32_t>(uv));  // SIGNEDINT64: low-order 32 bits
    } else {
      if (uv > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) FailInside(s, t);
      n = static_cast<int32_t>(uv);
    }
    if (t == bftTime) return FixedValue(t, &n);
    return DateTimeValue(n, kNoTime, t);  // a DATETIME of a whole day has no time of day
  }
  if (t == bftLogical) return LogicalValue(uv != 0);
  NoConversion(s, t);
}

// Day and milliseconds of a floating day count; the fraction is truncated, but
// a DATETIME read as a number and back must keep its millisecond, so a result
// within 0.05 ms of a whole millisecond counts as that millisecond (a double
// holding a day number up to the year 9999 rounds its fraction by at most
// 0.02 ms).
TKivVariant FloatToDateTime(long double v, uint8_t s, uint8_t t) {
  if (!std::isfinite(v)) FailInside(s, t);
  long double whole = std::trunc(v);
  if (t == bftDate) return DateTimeValue(CheckedDay(whole, s, t), kNoTime, t);
  if (t == bftTime) {
    const int32_t ms =
        static_cast<int32_t>(std::fmod(whole, static_cast<long double>(kMillisecondsPerDay)));
    return FixedValue(t, &ms);
  }
  const long double exact = (v - whole) * kMillisecondsPerDay;
  long double ms = std::trunc(exact);
  const long double nearest = std::round(exact);
  if (nearest != ms && std::fabs(exact - nearest) < 0.05L) ms = nearest;
  if (std::fabs(ms) >= kMillisecondsPerDay) {
    whole += ms > 0 ? 1 : -1;
    ms = 0;
  }
  return DateTimeValue(CheckedDay(whole, s, t), static_cast<int32_t>(ms), t);
}

TKivVariant FromFloating(uint8_t s, const uint8_t* p, uint8_t t) {
  const long double v = LoadFloating(s, p);
  if (IsFixedTextType(t)) {
    if (s == bftCurrency)
      return TextValue(t, KivPlatform::FormatCurrency(static_cast<double>(v)), s);
    return TextValue(t, KivPlatform::FormatFloatGeneral(v, 15, KivPlatform::DecimalSeparator()), s);
  }
  if (IsIntegerType(t)) return TruncatedInteger(v, s, t);
  if (IsFloatingType(t) || t == bftCurrency) return FloatingValue(v, s, t);
  if (IsDateTimeType(t)) {
    if (s == bftCurrency) NoConversion(s, t);
    return FloatToDateTime(v, s, t);
  }
  if (t == bftLogical) return LogicalValue(v != 0);
  NoConversion(s, t);
}

TKivVariant FromDateTime(uint8_t s, const uint8_t* p, uint8_t t) {
  int32_t day = kNoDay;
  int32_t ms = kNoTime;
  if (s == bftDate || s == bftDateTime) day = Load<int32_t>(p);
  if (s == bftTime) ms = Load<int32_t>(p);
  if (s == bftDateTime) ms = Load<int32_t>(p + 4);

  // The value as a number: DATE its day, TIME its milliseconds, DATETIME the
  // day plus the day's fraction, a missing part adding nothing.
  auto number = [&]() -> long double {
    if (s == bftDate) return day;
    if (s == bftTime) return ms;
    return (day == kNoDay ? 0.0L : static_cast<long double>(day)) +
           (ms == kNoTime ? 0.0L : static_cast<long double>(ms) / kMillisecondsPerDay);
  };

  if (IsFixedTextType(t)) {
    if (s == bftDate) return TextValue(t, KivPlatform::FormatDate(day), s);
    if (s == bftTime) return TextValue(t, KivPlatform::FormatTime(ms), s);
    return TextValue(t, KivPlatform::FormatDateTime(day, ms), s);
  }
  if (IsIntegerType(t)) return CheckedSigned(s == bftTime ? ms : day, s, t);
  if (IsFloatingType(t) || t == bftCurrency) return FloatingValue(number(), s, t);
  if (IsDateTimeType(t)) return DateTimeValue(day, ms, t);
  // Our choice for this pair: a date or time is true when its number is not
  // zero, as the numeric types are.
  if (t == bftLogical) return LogicalValue(number() != 0);
  NoConversion(s, t);
}

TKivVariant FromLogical(const uint8_t* p, uint8_t t) {
  constexpr uint8_t s = bftLogical;
  const bool v = Load<int16_t>(p) != 0;
  if (IsFixedTextType(t)) return TextValue(t, v ? "True" : "False", s);
  if (IsIntegerType(t)) return IntegerBits(t, v ? 1 : 0);
  if (IsFloatingType(t)) return FloatingValue(v ? 1 : 0, s, t);
  NoConversion(s, t);
}

}  // namespace

uint64_t IntegerTypeMax(uint8_t t) {
  switch (t) {
    case bftSignedInt8:
      return std::numeric_limits<int8_t>::max();
    case bftSignedInt16:
      return std::numeric_limits<int16_t>::max();
    case bftSignedInt32:
      return std::numeric_limits<int32_t>::max();
    case bftSignedInt64:
      return std::numeric_limits<int64_t>::max();
    case bftUnsignedInt8:
      return std::numeric_limits<uint8_t>::max();
    case bftUnsignedInt16:
      return std::numeric_limits<uint16_t>::max();
    default:
      return std::numeric_limits<uint32_t>::max();
  }
}

int32_t MaxTextLength(uint8_t t) {
  switch (t) {
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
      // The most negative value: its digits and the sign.
      return static_cast<int32_t>(std::to_string(IntegerMin(t)).size());
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
      return static_cast<int32_t>(std::to_string(IntegerTypeMax(t)).size());
    case bftSingle:
    case bftFloat:
    case bftExtended:
      // FormatFloatGeneral with 15 digits: "-1.23456789012345E-4951" is the
      // longest form (fixed notation needs at most 22: "-0.0000" + 15 digits).
      return 23;
    case bftLogical:
      return 5;  // "False"
    default:
      return 0;
  }
}

TKivVariant ConvertValue(uint8_t sourceType, const void* sourceData, int32_t sourceSize,
                         uint8_t targetType) {
  const uint8_t s = sourceType;
  const uint8_t t = targetType;
  if (!IsKnownType(s) || !IsKnownType(t)) NoConversion(s, t);
  const uint8_t* p = static_cast<const uint8_t*>(sourceData);
  // No data is NULL, and a NULL converts to a NULL of any type.
  if (p == nullptr || sourceSize <= 0) return TKivVariant(t);
  const int32_t fixed = BaseTypeFixedSize(s);
  if (fixed > 0 && sourceSize < fixed) FailInside(s, t);

  if (s == t) return SameType(s, p, sourceSize);
  if (IsRawBytesType(s) || IsRawBytesType(t)) NoConversion(s, t);
  if (IsStringType(s) || s == bftBlob) return FromText(s, p, sourceSize, t);
  if (IsLargeObjectType(t)) NoConversion(s, t);
  if (IsIntegerType(s)) return FromInteger(s, p, t);
  if (IsFloatingType(s) || s == bftCurrency) return FromFloating(s, p, t);
  if (IsDateTimeType(s)) return FromDateTime(s, p, t);
  if (s == bftLogical) return FromLogical(p, t);
  NoConversion(s, t);
}
