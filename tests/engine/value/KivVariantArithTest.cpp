/*
 * Tests TKivVariant's in-place Negate and its binary arithmetic, bitwise and shift members, each
 * of which overwrites the left operand with its result. Every value is built from a raw
 * little-endian encoding through SetData, so the tests do not depend on typed setters. Each
 * success case runs one operation and then compares the left operand's type, NULL state and bytes
 * with an expected value built the same way. Each failure case reads the native code and message
 * through KivNativeErrorOf and checks that the left operand still holds its old value. Separate
 * tests check that a borrowed operand buffer is never written through and that a result does not
 * stay borrowed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/KivExcept.h"
#include "support/KivTestSupport.h"
#include "value/KivVariant.h"

namespace {

// --- value builders on raw encodings, independent of SetAs ---

TKivVariant Raw(uint8_t type, const void* bytes, int32_t size) {
  // Wraps an encoded value of the given type. The last argument is true here; the false form used
  // in the borrowed-buffer tests leaves Borrowed() set.
  TKivVariant v;
  v.SetData(bytes, size, type, true);
  return v;
}

template <typename T>
TKivVariant Fixed(uint8_t type, T value) {
  // The size of the encoding is the width of T: one byte for int8_t, eight for double.
  return Raw(type, &value, sizeof value);
}

TKivVariant I8(int8_t v) {
  return Fixed(bftSignedInt8, v);
}
TKivVariant I16(int16_t v) {
  return Fixed(bftSignedInt16, v);
}
TKivVariant I32(int32_t v) {
  return Fixed(bftSignedInt32, v);
}
TKivVariant I64(int64_t v) {
  return Fixed(bftSignedInt64, v);
}
TKivVariant U8(uint8_t v) {
  return Fixed(bftUnsignedInt8, v);
}
TKivVariant U16(uint16_t v) {
  return Fixed(bftUnsignedInt16, v);
}
TKivVariant U32(uint32_t v) {
  return Fixed(bftUnsignedInt32, v);
}
TKivVariant F32(float v) {
  return Fixed(bftSingle, v);
}
TKivVariant F64(double v) {
  return Fixed(bftFloat, v);
}
TKivVariant Cur(double v) {
  return Fixed(bftCurrency, v);
}
TKivVariant Ext(long double v) {
  // Only the first 10 bytes of the long double form the EXTENDED encoding, so any padding bytes
  // never reach the value or the byte comparisons.
  return Raw(bftExtended, &v, 10);
}
TKivVariant Date(int32_t v) {
  return Fixed(bftDate, v);
}
// LOGICAL is a 2-byte word. The cases below treat 0 as false and any non-zero word, such as 1 or
// -1, as true.
TKivVariant Bool(int16_t v) {
  return Fixed(bftLogical, v);
}
TKivVariant Null(uint8_t type) {
  // A variant built from a type alone is the NULL of that type, which is what the NULL cases rely
  // on.
  return TKivVariant(type);
}

TKivVariant Copy(const TKivVariant& v) {
  TKivVariant c;
  // Gives an independent snapshot of a left operand, so a failed operation can be checked to have
  // left it as it was.
  c.Assign(v, true);
  return c;
}

TKivVariant Text(std::string_view s, uint8_t type = bftString) {
  std::string bytes(s);
  // Fixed-width text types carry a trailing zero byte and large-object types do not, so Text("ab")
  // is 3 bytes while Text("ab", bftMemo) is 2.
  if (!IsLargeObjectType(type)) bytes.push_back('\0');
  return Raw(type, bytes.data(), static_cast<int32_t>(bytes.size()));
}

TKivVariant Wide(std::u16string_view s, uint8_t type = bftWideString) {
  std::string bytes;
  // Each UTF-16 unit is stored low byte first: u"ő" (0x0151) becomes 51 01, followed by the two
  // zero terminator bytes.
  for (char16_t c : s) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  bytes.append(2, '\0');
  return Raw(type, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Same type, same NULL state, and (when present) the same encoded bytes; a
// byte comparison also tells -0.0 from 0.0 and a wrong low-order cut.
void ExpectSameValue(const TKivVariant& actual, const TKivVariant& expected) {
  // The types are compared as int so that gtest prints a uint8_t type code as a number rather than
  // as a character.
  EXPECT_EQ(int(actual.DataType()), int(expected.DataType()));
  // This is an ASSERT so that a NULL mismatch stops the check before any data is read.
  ASSERT_EQ(actual.IsNull(), expected.IsNull());
  if (expected.IsNull()) return;
  // The sizes must match before memcmp, so that memcmp never reads past the shorter buffer.
  ASSERT_EQ(actual.DataSize(), expected.DataSize());
  EXPECT_EQ(std::memcmp(actual.Data(), expected.Data(), static_cast<size_t>(actual.DataSize())), 0)
      << "bytes differ";
}

using Op = void (TKivVariant::*)(const TKivVariant&);

// One in-place binary operation: after (left.*op)(right), left must equal expected.
struct ArithCase {
  const char* name;
  TKivVariant left;
  Op op;
  TKivVariant right;
  TKivVariant expected;
};

void RunCases(std::vector<ArithCase>& cases) {
  for (ArithCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message;
    // KivNativeErrorOf returns 0 when the call raises nothing; otherwise the message goes into the
    // assertion output.
    ASSERT_EQ(KivNativeErrorOf([&] { (c.left.*c.op)(c.right); }, &message), 0) << message;
    ExpectSameValue(c.left, c.expected);
    // A non-NULL result must be owned by the variant, even when the left operand started out
    // borrowed.
    EXPECT_FALSE(!c.left.IsNull() && c.left.Borrowed());
  }
}

constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();

// ---------------------------------------------------------------------------
// Negate
// ---------------------------------------------------------------------------

TEST(KivVariantNegate, KeepsTheType) {
  // The 1e-18 is lost if the value is rounded through double, so this case passes only if Negate
  // works on the full EXTENDED value.
  const long double fine = 1.0L + 1e-18L;
  struct Case {
    const char* name;
    TKivVariant value;
    TKivVariant expected;
  };
  std::vector<Case> cases;
  cases.push_back({"SIGNEDINT8", I8(5), I8(-5)});
  cases.push_back({"SIGNEDINT8 -127", I8(-127), I8(127)});
  cases.push_back({"SIGNEDINT16", I16(-300), I16(300)});
  cases.push_back({"SIGNEDINT32 max", I32(kMax32), I32(-kMax32)});
  cases.push_back({"SIGNEDINT64 1", I64(1), I64(-1)});
  cases.push_back({"SIGNEDINT64 max", I64(kMax64), I64(-kMax64)});
  // For unsigned types the result is the two's complement of the bits, 2^w - v: 5 becomes 256 - 5
  // = 251, while 0 and exactly 2^(w-1) map to themselves. Larger values fail (see Failures).
  cases.push_back({"UNSIGNEDINT8 keeps the signed bits", U8(5), U8(251)});
  cases.push_back({"UNSIGNEDINT8 128", U8(128), U8(128)});
  cases.push_back({"UNSIGNEDINT8 0", U8(0), U8(0)});
  cases.push_back({"UNSIGNEDINT16", U16(1), U16(65535)});
  cases.push_back({"UNSIGNEDINT16 32768", U16(32768), U16(32768)});
  cases.push_back({"UNSIGNEDINT32", U32(7), U32(4294967289u)});
  cases.push_back({"UNSIGNEDINT32 2^31", U32(2147483648u), U32(2147483648u)});
  cases.push_back({"SINGLE", F32(1.5f), F32(-1.5f)});
  // -0.0 differs from 0.0 only in its sign bit, which the byte comparison catches.
  cases.push_back({"FLOAT zero changes sign", F64(0.0), F64(-0.0)});
  cases.push_back({"EXTENDED keeps its precision", Ext(fine), Ext(-fine)});
  cases.push_back({"CURRENCY", Cur(-2.5), Cur(2.5)});
  cases.push_back({"DATE", Date(5), Date(-5)});
  // LOGICAL negation is logical not: false gives the true word -1, and any true word gives 0.
  cases.push_back({"LOGICAL false", Bool(0), Bool(-1)});
  cases.push_back({"LOGICAL 1 is true", Bool(1), Bool(0)});
  cases.push_back({"LOGICAL true", Bool(-1), Bool(0)});
  // A NULL stays NULL of its own type, even for STRING, which fails to negate when it holds a
  // value.
  cases.push_back({"NULL number", Null(bftSignedInt32), Null(bftSignedInt32)});
  cases.push_back({"NULL text", Null(bftString), Null(bftString)});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.value.Negate();
    ExpectSameValue(c.value, c.expected);
  }
}

// 30126 is raised when the result falls outside the type, and 30123 for types Negate does not
// accept. DATE is accepted (see above), but TIME and DATETIME are not.
TEST(KivVariantNegate, Failures) {
  struct Case {
    const char* name;
    TKivVariant value;
    int native;
    const char* message;
  };
  std::vector<Case> cases;
  // The most negative value of a signed width has no negation in it.
  cases.push_back({"SIGNEDINT8 min", I8(-128), 30126, "cannot negate -128 in type 'SIGNEDINT8'"});
  cases.push_back({"SIGNEDINT32 min", I32(kMin32), 30126, "'SIGNEDINT32'"});
  cases.push_back({"SIGNEDINT64 min", I64(kMin64), 30126,
                   "Range check error: cannot negate -9223372036854775808 in type 'SIGNEDINT64' - "
                   "Native error: 30126"});
  cases.push_back({"UNSIGNEDINT8 200", U8(200), 30126, "cannot negate 200 in type 'UNSIGNEDINT8'"});
  // 129 is the smallest UNSIGNEDINT8 that fails, one above the 128 that maps to itself.
  cases.push_back({"UNSIGNEDINT8 129", U8(129), 30126, "129"});
  cases.push_back({"UNSIGNEDINT16 32769", U16(32769), 30126, "'UNSIGNEDINT16'"});
  cases.push_back({"UNSIGNEDINT32 2^31+1", U32(2147483649u), 30126, "2147483649"});
  cases.push_back({"UNSIGNEDINT32 max", U32(4294967295u), 30126, "4294967295"});
  cases.push_back({"STRING", Text("a"), 30123,
                   "Cannot invert value with not numeric type 'STRING' - Native error: 30123"});
  cases.push_back({"TIME", Fixed(bftTime, int32_t{5}), 30123, "'TIME'"});
  cases.push_back({"DATETIME", Fixed(bftDateTime, TKivDateTimeRec{1, 2}), 30123, "'DATETIME'"});
  cases.push_back({"BLOB", Text("x", bftBlob), 30123, "'BLOB'"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The snapshot is taken before the call, so any partial write by a failing Negate would show
    // as a difference.
    const TKivVariant before = Copy(c.value);
    std::string message;
    EXPECT_EQ(KivNativeErrorOf([&] { c.value.Negate(); }, &message), c.native);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    ExpectSameValue(c.value, before);
  }
}

TEST(KivVariantNegate, NeverWritesThroughABorrowedBuffer) {
  const int32_t record = 5;
  TKivVariant v;
  // false leaves the variant borrowing the caller's const record.
  v.SetData(&record, 4, bftSignedInt32, false);
  v.Negate();
  // The negated value went into a new owned buffer, not into record.
  EXPECT_EQ(record, 5);
  EXPECT_FALSE(v.Borrowed());
  ExpectSameValue(v, I32(-5));
}

// ---------------------------------------------------------------------------
// Binary arithmetic
// ---------------------------------------------------------------------------

TEST(KivVariantArith, IntegersInTheCommonType) {
  std::vector<ArithCase> cases;
  cases.push_back({"7 + 5", I32(7), &TKivVariant::Add, I32(5), I32(12)});
  // The result takes the common type, so the left operand changes from SIGNEDINT32 to SIGNEDINT64.
  cases.push_back({"SIGNEDINT32 - SIGNEDINT64", I32(7), &TKivVariant::Subtract, I64(10), I64(-3)});
  cases.push_back({"SIGNEDINT64 max", I64(kMax64 - 1), &TKivVariant::Add, I64(1), I64(kMax64)});
  cases.push_back(
      {"SIGNEDINT64 min", I64(kMin64 + 1), &TKivVariant::Subtract, I64(1), I64(kMin64)});
  cases.push_back({"SIGNEDINT8 at its bound", I8(100), &TKivVariant::Add, I8(27), I8(127)});
  // kMin64 % -1 yields 0 instead of failing, while kMin64 / -1 fails in IntegerOverflowFails.
  cases.push_back({"min % -1", I64(kMin64), &TKivVariant::Modulo, I64(-1), I64(0)});
  cases.push_back({"min / 1", I64(kMin64), &TKivVariant::Divide, I64(1), I64(kMin64)});
  // Division truncates toward zero, and the remainder takes the dividend's sign: -7 = 2 * (-3) +
  // (-1).
  cases.push_back({"-7 / 2 toward zero", I32(-7), &TKivVariant::Divide, I32(2), I32(-3)});
  cases.push_back({"-7 % 2", I32(-7), &TKivVariant::Modulo, I32(2), I32(-1)});
  cases.push_back(
      {"UNSIGNEDINT32 max", U32(4294967294u), &TKivVariant::Add, U32(1), U32(4294967295u)});
  // The common type is looked up left first; integer operands take part with
  // their own values, so a negative one meets an unsigned type exactly.
  cases.push_back({"SIGNEDINT8 + UNSIGNEDINT32", I8(-1), &TKivVariant::Add, U32(5), U32(4)});
  cases.push_back({"SIGNEDINT16 + UNSIGNEDINT16", I16(-1), &TKivVariant::Add, U16(1), U16(0)});
  // This is the mirror of the case above, but with UNSIGNEDINT16 on the left the common type is
  // SIGNEDINT32.
  cases.push_back({"UNSIGNEDINT16 + SIGNEDINT16", U16(1), &TKivVariant::Add, I16(-1), I32(0)});
  // The common type here is SIGNEDINT8, so the currency's fraction is dropped: the result is 4,
  // not 5.
  cases.push_back(
      {"CURRENCY + SIGNEDINT8 in SIGNEDINT8", Cur(3.7), &TKivVariant::Add, I8(1), I8(4)});
  RunCases(cases);
}

// A result that 64 bits or the common type cannot hold fails with 30127
// instead of wrapping, and leaves the left operand as it was.
TEST(KivVariantArith, IntegerOverflowFails) {
  struct Case {
    const char* name;
    TKivVariant left;
    Op op;
    TKivVariant right;
    const char* message;
  };
  std::vector<Case> cases;
  cases.push_back({"SIGNEDINT64 max + 1", I64(kMax64), &TKivVariant::Add, I64(1),
                   "Integer overflow: 9223372036854775807 + 1 does not fit in type "
                   "'SIGNEDINT64' - Native error: 30127"});
  cases.push_back({"SIGNEDINT64 min - 1", I64(kMin64), &TKivVariant::Subtract, I64(1), " - 1 "});
  cases.push_back({"SIGNEDINT64 max * 2", I64(kMax64), &TKivVariant::Multiply, I64(2), " * 2 "});
  // -kMin64 is kMin64 + 1 beyond the largest int64, so the product has no SIGNEDINT64 value.
  cases.push_back({"SIGNEDINT64 min * -1", I64(kMin64), &TKivVariant::Multiply, I64(-1), " * -1"});
  cases.push_back({"SIGNEDINT64 min / -1", I64(kMin64), &TKivVariant::Divide, I64(-1),
                   "-9223372036854775808 / -1"});
  cases.push_back({"SIGNEDINT8 100 + 100", I8(100), &TKivVariant::Add, I8(100), "'SIGNEDINT8'"});
  // 128 fits in 64 bits but not in SIGNEDINT8, so the check is against the common type, not only
  // against 64 bits.
  cases.push_back({"SIGNEDINT8 -128 / -1", I8(-128), &TKivVariant::Divide, I8(-1), "'SIGNEDINT8'"});
  cases.push_back(
      {"SIGNEDINT32 product", I32(65536), &TKivVariant::Multiply, I32(65536), "'SIGNEDINT32'"});
  cases.push_back(
      {"UNSIGNEDINT32 below zero", U32(1), &TKivVariant::Subtract, U32(2), "'UNSIGNEDINT32'"});
  // (2^32 - 1)^2 is about 1.8e19, above the largest int64 of about 9.2e18.
  cases.push_back({"UNSIGNEDINT32 product beyond 64 bits", U32(4294967295u), &TKivVariant::Multiply,
                   U32(4294967295u), "'UNSIGNEDINT32'"});
  cases.push_back(
      {"UNSIGNEDINT8 200 + 100", U8(200), &TKivVariant::Add, U8(100), "'UNSIGNEDINT8'"});
  // The common type of SIGNEDINT8 and UNSIGNEDINT32 is UNSIGNEDINT32, and the quotient -2 is
  // negative, so it cannot be stored.
  cases.push_back(
      {"negative quotient in an unsigned type", I8(-10), &TKivVariant::Divide, U32(5), "-10 / 5"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TKivVariant before = Copy(c.left);
    std::string message;
    EXPECT_EQ(KivNativeErrorOf([&] { (c.left.*c.op)(c.right); }, &message), 30127);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    ExpectSameValue(c.left, before);
  }
}

TEST(KivVariantArith, Floats) {
  const long double tiny = 1e-18L;
  std::vector<ArithCase> cases;
  // An integer meeting FLOAT turns the result into FLOAT, in either operand order.
  cases.push_back({"SIGNEDINT32 * FLOAT", I32(6), &TKivVariant::Multiply, F64(1.5), F64(9.0)});
  cases.push_back({"FLOAT * SIGNEDINT32", F64(1.5), &TKivVariant::Multiply, I32(2), F64(3.0)});
  cases.push_back({"SIGNEDINT32 / FLOAT", I32(7), &TKivVariant::Divide, F64(2), F64(3.5)});
  // The expected value is the sum taken in double and rounded once to single.
  cases.push_back({"SINGLE rounds to single", F32(0.1f), &TKivVariant::Add, F32(0.2f),
                   F32(static_cast<float>(double{0.1f} + double{0.2f}))});
  // The tiny addend survives only if the sum is taken in long double, not in double.
  cases.push_back({"EXTENDED computes in long double", Ext(1.0L), &TKivVariant::Add, Ext(tiny),
                   Ext(1.0L + tiny)});
  cases.push_back({"CURRENCY", Cur(2.5), &TKivVariant::Add, Cur(1.25), Cur(3.75)});
  // This is the mirror of the CURRENCY + SIGNEDINT8 case: with the integer on the left, the result
  // is CURRENCY and keeps its fraction.
  cases.push_back({"SIGNEDINT8 + CURRENCY", I8(1), &TKivVariant::Add, Cur(3.75), Cur(4.75)});
  cases.push_back({"fmod", F64(7.5), &TKivVariant::Modulo, F64(2), F64(1.5)});
  // Like fmod, the remainder takes the sign of the dividend.
  cases.push_back({"fmod negative", F64(-7.5), &TKivVariant::Modulo, F64(2), F64(-1.5)});
  // 1.5e308 is still below the largest double, about 1.8e308, so no overflow error is raised.
  cases.push_back({"largest FLOAT", F64(1e308), &TKivVariant::Multiply, F64(1.5), F64(1.5e308)});
  RunCases(cases);
}

TEST(KivVariantArith, BitsAndShifts) {
  std::vector<ArithCase> cases;
  cases.push_back({"and", I32(12), &TKivVariant::BitAnd, I32(10), I32(8)});
  cases.push_back({"or", I32(12), &TKivVariant::BitOr, I32(10), I32(14)});
  cases.push_back({"xor", I32(12), &TKivVariant::BitXor, I32(10), I32(6)});
  // 0xF0 | 0x0F = 0xFF = 255, which the common type SIGNEDINT16 holds.
  cases.push_back(
      {"UNSIGNEDINT8 | SIGNEDINT8", U8(0xF0), &TKivVariant::BitOr, I8(0x0F), I16(0xFF)});
  cases.push_back(
      {"SIGNEDINT8 -1 & UNSIGNEDINT16", I8(-1), &TKivVariant::BitAnd, U16(0x1234), U16(0x1234)});
  // Shifting into the sign bit is not an overflow error: 1 << 31 gives kMin32.
  cases.push_back({"into the sign bit", I32(1), &TKivVariant::ShiftLeft, I32(31), I32(kMin32)});
  cases.push_back(
      {"past the width keeps low bits", I32(1), &TKivVariant::ShiftLeft, I32(33), I32(0)});
  // A count of 64 or more moves every bit out.
  cases.push_back({"count 64", I64(1), &TKivVariant::ShiftLeft, I64(64), I64(0)});
  // A right shift by 64 or more fills with the sign: -1 for a negative value, 0 for a non-negative
  // one.
  cases.push_back({"count 70 right", I64(-1), &TKivVariant::ShiftRight, I64(70), I64(-1)});
  cases.push_back({"count 64 right", I64(kMin64 + 1), &TKivVariant::ShiftRight, I64(64), I64(-1)});
  cases.push_back({"count 99 right positive", I64(5), &TKivVariant::ShiftRight, I64(99), I64(0)});
  cases.push_back(
      {"signed right shift copies the sign", I32(-8), &TKivVariant::ShiftRight, I32(1), I32(-4)});
  cases.push_back({"SIGNEDINT64 right shift", I64(-8), &TKivVariant::ShiftRight, I64(1), I64(-4)});
  cases.push_back(
      {"sign fills past the width", I32(-1), &TKivVariant::ShiftRight, I32(40), I32(-1)});
  // -128 >> 7 is -1, because the shift is arithmetic within SIGNEDINT8.
  cases.push_back({"SIGNEDINT8 right shift", I8(-128), &TKivVariant::ShiftRight, I8(7), I8(-1)});
  cases.push_back(
      {"unsigned right shift", U32(0x80000000u), &TKivVariant::ShiftRight, U32(31), U32(1)});
  RunCases(cases);
}

TEST(KivVariantArith, NullOperandGivesNullOfTheCommonType) {
  std::vector<ArithCase> cases;
  // A NULL operand gives the NULL of the common type: NULL SIGNEDINT32 + SIGNEDINT64 is NULL
  // SIGNEDINT64.
  cases.push_back({"NULL + SIGNEDINT64", Null(bftSignedInt32), &TKivVariant::Add, I64(5),
                   Null(bftSignedInt64)});
  cases.push_back(
      {"SIGNEDINT32 * NULL FLOAT", I32(5), &TKivVariant::Multiply, Null(bftFloat), Null(bftFloat)});
  cases.push_back({"divide by a NULL", I32(5), &TKivVariant::Divide, Null(bftSignedInt32),
                   Null(bftSignedInt32)});
  cases.push_back(
      {"NULL text + text", Null(bftString), &TKivVariant::Add, Text("x"), Null(bftString)});
  // Text with a NULL follows the same rule: STRING meeting WIDESTRING gives NULL WIDESTRING.
  cases.push_back(
      {"text + NULL wide", Text("x"), &TKivVariant::Add, Null(bftWideString), Null(bftWideString)});
  RunCases(cases);
}

TEST(KivVariantArith, AddConcatenatesTexts) {
  std::vector<ArithCase> cases;
  cases.push_back({"texts", Text("ab"), &TKivVariant::Add, Text("cd"), Text("abcd")});
  // A number added to text is written as text: 5 gives "5" and -5 gives "-5".
  cases.push_back({"text + number", Text("n="), &TKivVariant::Add, I32(5), Text("n=5")});
  cases.push_back({"number + text", I32(-5), &TKivVariant::Add, Text("x"), Text("-5x")});
  cases.push_back({"CHAR + STRING", Text("a", bftChar), &TKivVariant::Add, Text("b"), Text("ab")});
  // LOGICAL true is written as "True" when it is concatenated.
  cases.push_back({"LOGICAL + text", Bool(-1), &TKivVariant::Add, Text("!"), Text("True!")});
  // Once a wide operand is involved the result is wide, and its type follows the common type, for
  // example WIDECHAR when the right operand is WIDECHAR.
  cases.push_back({"wide + 8-bit", Wide(u"ő"), &TKivVariant::Add, Text("x"), Wide(u"őx")});
  cases.push_back({"8-bit + WIDECHAR", Text("x"), &TKivVariant::Add, Wide(u"ű", bftWideChar),
                   Wide(u"xű", bftWideChar)});
  // MEMO + MEMO stays MEMO, and its expected encoding has no terminator.
  cases.push_back({"MEMO + MEMO", Text("ab", bftMemo), &TKivVariant::Add, Text("cd", bftMemo),
                   Text("abcd", bftMemo)});
  RunCases(cases);
}

TEST(KivVariantArith, OperandMayBeItself) {
  TKivVariant n = I32(21);
  // Here the right operand is the left itself, so the right value must be read in full before the
  // left is overwritten; otherwise 21 + 21 and "ab" + "ab" would go wrong.
  n.Add(n);
  ExpectSameValue(n, I32(42));
  TKivVariant s = Text("ab");
  s.Add(s);
  ExpectSameValue(s, Text("abab"));
}

TEST(KivVariantArith, ResultIsOwnedAndTheBorrowedBufferUntouched) {
  const int32_t record = 40;
  TKivVariant v;
  // The left operand borrows the const record.
  v.SetData(&record, 4, bftSignedInt32, false);
  v.Add(I32(2));
  EXPECT_EQ(record, 40);
  EXPECT_FALSE(v.Borrowed());
  ExpectSameValue(v, I32(42));

  const int32_t other = 3;
  TKivVariant right;
  // A borrowed right operand is only read: other keeps its value of 3.
  right.SetData(&other, 4, bftSignedInt32, false);
  v.Multiply(right);
  ExpectSameValue(v, I32(126));
  EXPECT_EQ(other, 3);
}

TEST(KivVariantArith, Failures) {
  struct Case {
    const char* name;
    TKivVariant left;
    Op op;
    TKivVariant right;
    int native;
    const char* message;
  };
  std::vector<Case> cases;
  // 30124 is raised when a numeric operator gets an operand it does not accept.
  cases.push_back({"text - number", Text("a"), &TKivVariant::Subtract, I32(1), 30124,
                   "Not numeric argument in numeric operator '-' - Native error: 30124"});
  // A NULL text still fails the type check, so the type check happens before the NULL-gives-NULL
  // rule (see NullOperandGivesNullOfTheCommonType).
  cases.push_back({"NULL text * number", Null(bftString), &TKivVariant::Multiply, I32(1), 30124,
                   "operator '*'"});
  // DATE does not take part in arithmetic, even though Negate accepts it.
  cases.push_back({"DATE + number", Date(1), &TKivVariant::Add, I32(1), 30124, "operator '+'"});
  cases.push_back({"text + DATE", Text("a"), &TKivVariant::Add, Date(1), 30124, "operator '+'"});
  // LOGICAL + number fails, while LOGICAL + text concatenates.
  cases.push_back({"LOGICAL + number", Bool(-1), &TKivVariant::Add, I32(1), 30124, "'+'"});
  cases.push_back(
      {"BLOB % number", Text("x", bftBlob), &TKivVariant::Modulo, I32(1), 30124, "'%'"});
  // Bitwise operators accept only integers: FLOAT, CURRENCY and SINGLE operands are rejected on
  // either side.
  cases.push_back({"FLOAT & number", F64(1), &TKivVariant::BitAnd, I32(1), 30124, "'&'"});
  cases.push_back({"number | CURRENCY", I32(1), &TKivVariant::BitOr, Cur(1), 30124, "'|'"});
  cases.push_back({"xor SINGLE", F32(1), &TKivVariant::BitXor, I32(1), 30124, "'^'"});
  cases.push_back({"shift by FLOAT", I32(1), &TKivVariant::ShiftLeft, F64(1), 30124, "'<<'"});
  cases.push_back({"shift a LOGICAL", Bool(-1), &TKivVariant::ShiftRight, I32(1), 30124, "'>>'"});
  // Floats overflow like integers instead of turning into infinities.
  cases.push_back({"FLOAT overflow", F64(1e308), &TKivVariant::Multiply, F64(10), 30128,
                   "Floating-point overflow: 1E308 * 10 does not fit in type 'FLOAT'"});
  cases.push_back({"FLOAT overflow by addition", F64(-1.7e308), &TKivVariant::Subtract,
                   F64(1.7e308), 30128, "-1.7E308 - 1.7E308"});
  cases.push_back({"SINGLE overflow", F32(3e38f), &TKivVariant::Add, F32(3e38f), 30128, "SINGLE"});
  cases.push_back(
      {"CURRENCY overflow", Cur(1e300), &TKivVariant::Multiply, Cur(1e300), 30128, "CURRENCY"});
  // A negative shift count gets its own code, 30129, instead of shifting the other way.
  cases.push_back({"negative shift count", I64(1), &TKivVariant::ShiftLeft, I64(-1), 30129,
                   "Negative shift count -1 in operator '<<'"});
  cases.push_back({"integer / 0", I32(1), &TKivVariant::Divide, I32(0), 30125,
                   "Division error: Division by zero - Native error: 30125"});
  cases.push_back({"integer % 0", I64(1), &TKivVariant::Modulo, I8(0), 30125, "Division by zero"});
  cases.push_back({"float / 0", F64(1), &TKivVariant::Divide, F64(0), 30125, "Division by zero"});
  // -0.0 counts as a zero divisor too.
  cases.push_back(
      {"float / -0", F64(1), &TKivVariant::Divide, F64(-0.0), 30125, "Division by zero"});
  cases.push_back({"float % 0", F64(1), &TKivVariant::Modulo, F64(0), 30125, "Division by zero"});
  // The zero check also applies when the divisor is an integer and the dividend is a float.
  cases.push_back({"SINGLE / integer 0", F32(1), &TKivVariant::Divide, I32(0), 30125, "Division"});
  cases.push_back({"EXTENDED / 0", Ext(1), &TKivVariant::Divide, Ext(0), 30125, "Division"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The snapshot lets each failure be checked to have left the left operand's type, NULL state
    // and bytes untouched.
    const TKivVariant before = Copy(c.left);
    std::string message;
    EXPECT_EQ(KivNativeErrorOf([&] { (c.left.*c.op)(c.right); }, &message), c.native);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    ExpectSameValue(c.left, before);
  }
}

}  // namespace
