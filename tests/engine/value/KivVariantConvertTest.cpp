/*
 * Tests ConvertValue, which turns a value of one base type into a new value of another type or
 * throws EKivException carrying a native error code. A table of cases is run against exact
 * expected bytes or an expected code. Further tests check MaxTextLength bounds, error message
 * text, decimal separator handling, NULL results, locale text round trips and DATETIME through
 * FLOAT. The fixture saves the format settings and forces '.' before each test, then restores them
 * afterwards. It also fails any test that leaves memory-manager bytes in use, so every variant
 * built here, including those dropped by a throwing conversion, must be freed before TearDown.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/KivExcept.h"
#include "base/KivMemoryManager.h"
#include "platform/KivLocale.h"
#include "value/KivVariant.h"

namespace {

// Runs f and returns the native code and message of an EKivException it throws, or {0, ""} when
// nothing is thrown. A case that expects 30051 but converts successfully therefore fails, because
// it gets 0. Exceptions of any other type are not caught and propagate to gtest.
template <typename F>
std::pair<int32_t, std::string> Failure(F&& f) {
  try {
    f();
  } catch (const EKivException& e) {
    return {e.NativeError(), e.what()};
  }
  return {0, ""};
}

// --- value builders for the case table ---

template <typename V>
TKivVariant Raw(uint8_t type, V v) {
  // The stored data is the in-memory bytes of v with size sizeof v, so the C++ type chosen sets
  // the width. For example, Raw(bftSignedInt8, int8_t{-5}) stores 1 byte, a bare 12 stores 4 bytes
  // and 2.0 stores 8 bytes. Byte comparisons in the table depend on that width matching what
  // ConvertValue produces for the type.
  TKivVariant r(type);
  r.SetData(&v, sizeof v, type, true);
  return r;
}
TKivVariant Str(const char* s) {
  TKivVariant r(bftString);
  r.SetAsString(s);
  return r;
}
TKivVariant Wide(const char16_t* s) {
  TKivVariant r(bftWideString);
  r.SetAsWideString(s);
  return r;
}
TKivVariant Ext(long double v) {
  TKivVariant r(bftExtended);
  r.SetAsExtended(v);
  return r;
}
TKivVariant Logical(bool v) {
  TKivVariant r(bftLogical);
  r.SetAsLogical(v);
  return r;
}
// Copies exactly size bytes, so embedded zeros are kept and the literal's terminator is left out.
// For example, ("a\0b", 3) stores three bytes, and u"ab" with size 4 stores two UTF-16 units.
TKivVariant Lob(uint8_t type, const void* bytes, int32_t size) {
  TKivVariant r(type);
  r.SetData(bytes, size, type, true);
  return r;
}
// Packs a day number and a millisecond-of-day into a TKivDateTimeRec. The table uses a time of -1
// for a datetime with no time part: int32 5 converts to DateTime(5, -1), and DateTime(5, -1) reads
// back as float 5.0.
TKivVariant DateTime(int32_t day, int32_t ms) {
  return Raw(bftDateTime, TKivDateTimeRec{day, ms});
}

// Passes the source's type, data pointer and size straight to ConvertValue, the same entry the
// NULL test calls with a null pointer and size 0.
TKivVariant Convert(const TKivVariant& v, uint8_t target) {
  return ConvertValue(v.DataType(), v.Data(), v.DataSize(), target);
}

class VariantConvertTest : public ::testing::Test {
 protected:
  // Saves the settings before changing the separator so that TearDown can restore them. The byte
  // count is taken last, after these calls.
  void SetUp() override {
    savedSettings_ = KivPlatform::FormatSettings();
    KivPlatform::SetDecimalSeparator('.');
    bytesBefore_ = TKivMemoryManager::Instance().BytesInUse();
  }
  // Any allocation still live here, from a result or from a conversion that threw, makes the count
  // differ and fails the test.
  void TearDown() override {
    EXPECT_EQ(TKivMemoryManager::Instance().BytesInUse(), bytesBefore_);
    KivPlatform::SetFormatSettings(savedSettings_);
  }

 private:
  uint64_t bytesBefore_ = 0;
  KivPlatform::TKivFormatSettings savedSettings_;
};

// One table row. The source and expected values are built by captureless lambdas stored as
// function pointers, so each value is created inside the test body, after SetUp has read the byte
// count, and is destroyed before TearDown compares it.
struct TConvertCase {
  const char* label;
  TKivVariant (*source)();
  uint8_t target;
  TKivVariant (*expected)();  // null when a failure is expected
  // Code expected when expected is null and ignored otherwise. The rows use 30051 for unreadable
  // text or a value outside the target's range, and 30052 for a pair of types with no conversion.
  int32_t error;
};

// Used to check that NaN is treated as out of range for an integer target rather than converting
// to some integer.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Examples traced from the rows. Float 5.5 to DATETIME gives day 5 and 43200000 ms, which is half
// of 86400000. Float 86400005.7 to TIME drops the fraction and wraps at a day, giving 5. Float
// -3.9 to int32 truncates toward zero, giving -3. Text "1" or "true" in any case is the only
// logical truth, so "yes" and " 1" both give false. Memo "ab\0c" to text stops at the zero, giving
// "ab".
const TConvertCase kCases[] = {
    // text to numbers: "." always, integer text by the 32-bit reader, range-checked
    {"text to float", [] { return Str("123.4556"); }, bftFloat,
     [] { return Raw(bftFloat, 123.4556); }, 0},
    {"comma text to float", [] { return Str("123,4556"); }, bftFloat, nullptr, 30051},
    {"text to single", [] { return Str("0.1"); }, bftSingle, [] { return Raw(bftSingle, 0.1f); },
     0},
    {"text to extended", [] { return Str("-2.5e3"); }, bftExtended, [] { return Ext(-2500); }, 0},
    {"text -1 to unsignedint32", [] { return Str("-1"); }, bftUnsignedInt32, nullptr, 30051},
    {"text max int32 to unsignedint32", [] { return Str("2147483647"); }, bftUnsignedInt32,
     [] { return Raw(bftUnsignedInt32, 2147483647u); }, 0},
    {"text beyond int32 to unsignedint32", [] { return Str("3000000000"); }, bftUnsignedInt32,
     nullptr, 30051},
    {"text 200 to signedint8", [] { return Str("200"); }, bftSignedInt8, nullptr, 30051},
    {"text -128 to signedint8", [] { return Str("-128"); }, bftSignedInt8,
     [] { return Raw(bftSignedInt8, int8_t{-128}); }, 0},
    {"text max int64", [] { return Str("9223372036854775807"); }, bftSignedInt64,
     [] { return Raw(bftSignedInt64, std::numeric_limits<int64_t>::max()); }, 0},
    {"text beyond int32 to signedint32", [] { return Str("2147483648"); }, bftSignedInt32, nullptr,
     30051},
    {"not a number", [] { return Str("12abc"); }, bftSignedInt32, nullptr, 30051},
    {"wide text to integer", [] { return Wide(u"-77"); }, bftSignedInt16,
     [] { return Raw(bftSignedInt16, int16_t{-77}); }, 0},
    {"memo text to integer", [] { return Lob(bftMemo, "12", 2); }, bftSignedInt32,
     [] { return Raw(bftSignedInt32, 12); }, 0},
    {"text to currency", [] { return Str("12.5"); }, bftCurrency,
     [] { return Raw(bftCurrency, 12.5); }, 0},

    // text to logical: only "1" and "TRUE" in any case
    {"'true'", [] { return Str("true"); }, bftLogical, [] { return Logical(true); }, 0},
    {"'TRUE'", [] { return Str("TRUE"); }, bftLogical, [] { return Logical(true); }, 0},
    {"'1'", [] { return Str("1"); }, bftLogical, [] { return Logical(true); }, 0},
    {"'yes'", [] { return Str("yes"); }, bftLogical, [] { return Logical(false); }, 0},
    {"' 1'", [] { return Str(" 1"); }, bftLogical, [] { return Logical(false); }, 0},

    // numbers to text
    {"float 2", [] { return Raw(bftFloat, 2.0); }, bftString, [] { return Str("2"); }, 0},
    {"unsignedint32 has no sign", [] { return Raw(bftUnsignedInt32, 4000000000u); }, bftString,
     [] { return Str("4000000000"); }, 0},
    {"signedint8 -5", [] { return Raw(bftSignedInt8, int8_t{-5}); }, bftString,
     [] { return Str("-5"); }, 0},
    {"integer to wide text", [] { return Raw(bftSignedInt32, 42); }, bftWideString,
     [] { return Wide(u"42"); }, 0},

    // signed to integer: sign-extended, and range-checked for every target
    // (no value keeps only its low-order bits)
    {"int64 4294967295 to int32", [] { return Raw(bftSignedInt64, int64_t{4294967295}); },
     bftSignedInt32, nullptr, 30051},
    {"int64 9999999999 to int32", [] { return Raw(bftSignedInt64, int64_t{9999999999}); },
     bftSignedInt32, nullptr, 30051},
    {"int64 max int32 to int32", [] { return Raw(bftSignedInt64, int64_t{2147483647}); },
     bftSignedInt32, [] { return Raw(bftSignedInt32, 2147483647); }, 0},
    {"int64 min int32 to int32", [] { return Raw(bftSignedInt64, int64_t{-2147483648}); },
     bftSignedInt32, [] { return Raw(bftSignedInt32, std::numeric_limits<int32_t>::min()); }, 0},
    {"int64 min int32 - 1 to int32", [] { return Raw(bftSignedInt64, int64_t{-2147483649}); },
     bftSignedInt32, nullptr, 30051},
    {"int64 128 to int8", [] { return Raw(bftSignedInt64, int64_t{128}); }, bftSignedInt8, nullptr,
     30051},
    {"int64 -128 to int8", [] { return Raw(bftSignedInt64, int64_t{-128}); }, bftSignedInt8,
     [] { return Raw(bftSignedInt8, int8_t{-128}); }, 0},
    {"int32 32768 to int16", [] { return Raw(bftSignedInt32, 32768); }, bftSignedInt16, nullptr,
     30051},
    {"int8 -1 to word", [] { return Raw(bftSignedInt8, int8_t{-1}); }, bftUnsignedInt16, nullptr,
     30051},
    {"int16 -2 to byte", [] { return Raw(bftSignedInt16, int16_t{-2}); }, bftUnsignedInt8, nullptr,
     30051},
    {"int16 256 to byte", [] { return Raw(bftSignedInt16, int16_t{256}); }, bftUnsignedInt8,
     nullptr, 30051},
    {"int64 65536 to word", [] { return Raw(bftSignedInt64, int64_t{65536}); }, bftUnsignedInt16,
     nullptr, 30051},
    {"int64 4294967296 to cardinal", [] { return Raw(bftSignedInt64, int64_t{4294967296}); },
     bftUnsignedInt32, nullptr, 30051},
    {"int64 4294967295 to cardinal", [] { return Raw(bftSignedInt64, int64_t{4294967295}); },
     bftUnsignedInt32, [] { return Raw(bftUnsignedInt32, 4294967295u); }, 0},
    {"int32 -1 to int64", [] { return Raw(bftSignedInt32, -1); }, bftSignedInt64,
     [] { return Raw(bftSignedInt64, int64_t{-1}); }, 0},
    {"int16 255 to byte", [] { return Raw(bftSignedInt16, int16_t{255}); }, bftUnsignedInt8,
     [] { return Raw(bftUnsignedInt8, uint8_t{255}); }, 0},

    // unsigned to integer: zero-extended, must fit
    {"cardinal 3e9 to int32", [] { return Raw(bftUnsignedInt32, 3000000000u); }, bftSignedInt32,
     nullptr, 30051},
    {"cardinal 3e9 to int64", [] { return Raw(bftUnsignedInt32, 3000000000u); }, bftSignedInt64,
     [] { return Raw(bftSignedInt64, int64_t{3000000000}); }, 0},
    {"word 65535 to int16", [] { return Raw(bftUnsignedInt16, uint16_t{65535}); }, bftSignedInt16,
     nullptr, 30051},
    {"byte 255 to int16", [] { return Raw(bftUnsignedInt8, uint8_t{255}); }, bftSignedInt16,
     [] { return Raw(bftSignedInt16, int16_t{255}); }, 0},

    // floating to integer: truncated toward zero, range-checked
    {"3.9", [] { return Raw(bftFloat, 3.9); }, bftSignedInt32,
     [] { return Raw(bftSignedInt32, 3); }, 0},
    {"-3.9", [] { return Raw(bftFloat, -3.9); }, bftSignedInt32,
     [] { return Raw(bftSignedInt32, -3); }, 0},
    {"3e10 to int32", [] { return Raw(bftFloat, 3e10); }, bftSignedInt32, nullptr, 30051},
    {"NaN to int32", [] { return Raw(bftFloat, kNaN); }, bftSignedInt32, nullptr, 30051},
    {"-0.5 to cardinal", [] { return Raw(bftFloat, -0.5); }, bftUnsignedInt32,
     [] { return Raw(bftUnsignedInt32, 0u); }, 0},
    {"2^63 to int64", [] { return Raw(bftFloat, 9223372036854775808.0); }, bftSignedInt64, nullptr,
     30051},
    {"-2^63 to int64", [] { return Raw(bftFloat, -9223372036854775808.0); }, bftSignedInt64,
     [] { return Raw(bftSignedInt64, std::numeric_limits<int64_t>::min()); }, 0},
    {"currency to int32", [] { return Raw(bftCurrency, 2.75); }, bftSignedInt32,
     [] { return Raw(bftSignedInt32, 2); }, 0},

    // floating to floating: rounded, overflow is a range violation
    {"extended to float", [] { return Ext(1.0L / 3); }, bftFloat,
     [] { return Raw(bftFloat, static_cast<double>(1.0L / 3)); }, 0},
    {"1e300 to single", [] { return Raw(bftFloat, 1e300); }, bftSingle, nullptr, 30051},
    {"integer to float", [] { return Raw(bftSignedInt64, int64_t{-7}); }, bftFloat,
     [] { return Raw(bftFloat, -7.0); }, 0},

    // integers and floats to dates and times
    {"int32 5 to datetime", [] { return Raw(bftSignedInt32, 5); }, bftDateTime,
     [] { return DateTime(5, -1); }, 0},
    {"int64 low bits to date", [] { return Raw(bftSignedInt64, (int64_t{1} << 32) + 7); }, bftDate,
     [] { return Raw(bftDate, 7); }, 0},
    {"cardinal 3e9 to date", [] { return Raw(bftUnsignedInt32, 3000000000u); }, bftDate, nullptr,
     30051},
    {"int32 -1 to time", [] { return Raw(bftSignedInt32, -1); }, bftTime,
     [] { return Raw(bftTime, -1); }, 0},
    {"float 5.5 to datetime", [] { return Raw(bftFloat, 5.5); }, bftDateTime,
     [] { return DateTime(5, 43200000); }, 0},
    {"float 5.9 to date", [] { return Raw(bftFloat, 5.9); }, bftDate,
     [] { return Raw(bftDate, 5); }, 0},
    {"float to time modulo a day", [] { return Raw(bftFloat, 86400005.7); }, bftTime,
     [] { return Raw(bftTime, 5); }, 0},
    {"float 1e20 to date", [] { return Raw(bftFloat, 1e20); }, bftDate, nullptr, 30051},

    // dates and times to numbers and each other
    {"datetime to float", [] { return DateTime(5, 43200000); }, bftFloat,
     [] { return Raw(bftFloat, 5.5); }, 0},
    {"datetime without time to float", [] { return DateTime(5, -1); }, bftFloat,
     [] { return Raw(bftFloat, 5.0); }, 0},
    {"date 739000 to int16", [] { return Raw(bftDate, 739000); }, bftSignedInt16, nullptr, 30051},
    {"date to int32", [] { return Raw(bftDate, 739000); }, bftSignedInt32,
     [] { return Raw(bftSignedInt32, 739000); }, 0},
    {"time to float", [] { return Raw(bftTime, 1000); }, bftFloat,
     [] { return Raw(bftFloat, 1000.0); }, 0},
    {"datetime to date", [] { return DateTime(739000, 5000); }, bftDate,
     [] { return Raw(bftDate, 739000); }, 0},
    {"datetime to time", [] { return DateTime(739000, 5000); }, bftTime,
     [] { return Raw(bftTime, 5000); }, 0},
    {"date to datetime", [] { return Raw(bftDate, 739000); }, bftDateTime,
     [] { return DateTime(739000, -1); }, 0},

    // logical
    {"true to text", [] { return Logical(true); }, bftString, [] { return Str("True"); }, 0},
    {"false to text", [] { return Logical(false); }, bftString, [] { return Str("False"); }, 0},
    {"true to int32", [] { return Logical(true); }, bftSignedInt32,
     [] { return Raw(bftSignedInt32, 1); }, 0},
    {"true to float", [] { return Logical(true); }, bftFloat, [] { return Raw(bftFloat, 1.0); }, 0},
    {"logical to currency", [] { return Logical(true); }, bftCurrency, nullptr, 30052},
    {"logical to date", [] { return Logical(true); }, bftDate, nullptr, 30052},
    {"int32 7 to logical", [] { return Raw(bftSignedInt32, 7); }, bftLogical,
     [] { return Logical(true); }, 0},
    {"float 0 to logical", [] { return Raw(bftFloat, 0.0); }, bftLogical,
     [] { return Logical(false); }, 0},
    {"currency to date", [] { return Raw(bftCurrency, 5.0); }, bftDate, nullptr, 30052},

    // raw bytes convert to nothing but themselves; only texts go into large objects
    {"bytes to text", [] { return Lob(bftBytes, "ab", 2); }, bftString, nullptr, 30052},
    {"text to bytes", [] { return Str("ab"); }, bftBytes, nullptr, 30052},
    {"bytes to varbytes", [] { return Lob(bftBytes, "ab", 2); }, bftVarBytes, nullptr, 30052},
    {"bytes copy", [] { return Lob(bftBytes, "a\0b", 3); }, bftBytes,
     [] { return Lob(bftBytes, "a\0b", 3); }, 0},
    {"int32 to memo", [] { return Raw(bftSignedInt32, 1); }, bftMemo, nullptr, 30052},
    {"unknown type", [] { return Raw(bftUnknown, 1); }, bftString, nullptr, 30052},

    // texts between widths and into large objects (Windows-1250: 0xFB is u+0171)
    {"text to wide", [] { return Str("T\xFBz"); }, bftWideString, [] { return Wide(u"T\u0171z"); },
     0},
    {"wide to text", [] { return Wide(u"T\u0171z"); }, bftString, [] { return Str("T\xFBz"); }, 0},
    {"text to memo", [] { return Str("abc"); }, bftMemo, [] { return Lob(bftMemo, "abc", 3); }, 0},
    {"wide to memo", [] { return Wide(u"ab"); }, bftMemo, [] { return Lob(bftMemo, "ab", 2); }, 0},
    {"text to widememo", [] { return Str("ab"); }, bftWideMemo,
     [] { return Lob(bftWideMemo, u"ab", 4); }, 0},
    {"wide text to blob", [] { return Wide(u"ab"); }, bftBlob,
     [] { return Lob(bftBlob, u"ab", 4); }, 0},
    {"memo with zero to text", [] { return Lob(bftMemo, "ab\0c", 4); }, bftString,
     [] { return Str("ab"); }, 0},
    {"blob to memo keeps every byte", [] { return Lob(bftBlob, "a\0b", 3); }, bftMemo,
     [] { return Lob(bftMemo, "a\0b", 3); }, 0},
};

TEST_F(VariantConvertTest, ConversionTable) {
  for (const TConvertCase& c : kCases) {
    // Labels every failure in the loop with the row's text, since one test covers all rows.
    SCOPED_TRACE(c.label);
    const TKivVariant source = c.source();
    // Failure path: only the code is compared, not the message, which FailuresNameBothTypes checks
    // on its own.
    if (c.expected == nullptr) {
      EXPECT_EQ(Failure([&] { Convert(source, c.target); }).first, c.error);
      continue;
    }
    const TKivVariant expected = c.expected();
    const TKivVariant actual = Convert(source, c.target);
    // The result must carry the target type and own its data rather than borrow the source's
    // buffer.
    EXPECT_EQ(actual.DataType(), c.target);
    EXPECT_FALSE(actual.Borrowed());
    // ASSERT, not EXPECT, because the memcmp below reads expected.DataSize() bytes from the
    // result. A shorter result would be over-read, so a size mismatch ends the test, and with it
    // the remaining rows.
    ASSERT_EQ(actual.DataSize(), expected.DataSize());
    ASSERT_FALSE(actual.IsNull());
    // Compares representations byte for byte, so a rounded value must match exactly. For example,
    // extended 1/3 to float must equal static_cast<double>(1.0L / 3).
    EXPECT_EQ(std::memcmp(actual.Data(), expected.Data(), expected.DataSize()), 0);
  }
}

// MaxTextLength bounds the text of every value of a type (a joined text is
// sized by it): the longest texts reach the bound exactly.
TEST_F(VariantConvertTest, MaxTextLengthBoundsTheTextOfEveryNumber) {
  // Each value is paired with whether its text must reach the bound or only stay within it.
  struct TCase {
    TKivVariant value;
    bool longest;  // this value's text is as long as the bound
  };
  // A negative extended value with a four-digit exponent. The row marks it as reaching the
  // extended bound exactly.
  const long double tinyExtended = -1.23456789012345e-4940L;
  // The longest texts are the minimum signed values, the maximum unsigned values and "False". For
  // example, int64 min "-9223372036854775808" has 20 characters while int64 max has 19, and
  // "False" has 5 characters against 4 for "True".
  const TCase cases[] = {
      {Raw(bftSignedInt8, std::numeric_limits<int8_t>::min()), true},
      {Raw(bftSignedInt16, std::numeric_limits<int16_t>::min()), true},
      {Raw(bftSignedInt32, std::numeric_limits<int32_t>::min()), true},
      {Raw(bftSignedInt64, std::numeric_limits<int64_t>::min()), true},
      {Raw(bftSignedInt64, std::numeric_limits<int64_t>::max()), false},
      {Raw(bftUnsignedInt8, std::numeric_limits<uint8_t>::max()), true},
      {Raw(bftUnsignedInt16, std::numeric_limits<uint16_t>::max()), true},
      {Raw(bftUnsignedInt32, std::numeric_limits<uint32_t>::max()), true},
      {Raw(bftSingle, -std::numeric_limits<float>::denorm_min()), false},
      {Raw(bftSingle, -1.2345678e-5f), false},
      {Raw(bftFloat, -1.23456789012345e-300), false},
      {Raw(bftFloat, -std::numeric_limits<double>::max()), false},
      {Raw(bftFloat, -1.23456789012345e-5), false},
      {Raw(bftFloat, -1.23456789012345e15), false},
      {Ext(tinyExtended), true},
      {Logical(false), true},
  };
  for (const TCase& c : cases) {
    const uint8_t type = c.value.DataType();
    const TKivVariant text = Convert(c.value, bftString);
    // Shows the produced text on failure so its length can be read directly.
    SCOPED_TRACE(text.AsString());
    // A bound of 0 means no fixed bound, so each type checked here must have a positive one before
    // the comparison means anything.
    ASSERT_GT(MaxTextLength(type), 0) << BaseTypeName(type);
    if (c.longest)
      EXPECT_EQ(text.StringLength(), MaxTextLength(type));
    else
      EXPECT_LE(text.StringLength(), MaxTextLength(type));
  }
  // Texts have no bound of their type, and locale texts none that is fixed.
  for (uint8_t type : {bftString, bftWideString, bftMemo, bftCurrency, bftDate, bftDateTime})
    EXPECT_EQ(MaxTextLength(type), 0) << BaseTypeName(type);
}

// The message names the source and target types in upper case and appends the native code, in the
// form "Cannot cast from '<source>' to '<target>' - Native error: <code>".
TEST_F(VariantConvertTest, FailuresNameBothTypes) {
  const TKivVariant text = Str("-1");
  EXPECT_EQ(Failure([&] { Convert(text, bftUnsignedInt32); }).second,
            "Cannot cast from 'STRING' to 'UNSIGNEDINT32' - Native error: 30051");
  const TKivVariant bytes = Lob(bftBytes, "ab", 2);
  EXPECT_EQ(Failure([&] { Convert(bytes, bftString); }).second,
            "Cannot cast from 'BYTES' to 'STRING' - Native error: 30052");
}

// Formatting float to text uses the current decimal separator, while parsing text to float accepts
// only '.'. An integral value prints with no fraction in either mode, so 2.0 prints as "2".
TEST_F(VariantConvertTest, FloatTextFollowsTheUsersSeparatorButParsingNever) {
  for (char separator : {'.', ','}) {
    SCOPED_TRACE(separator);
    // Changes the process-wide setting. TearDown restores the settings saved in SetUp, so later
    // tests are unaffected.
    KivPlatform::SetDecimalSeparator(separator);
    EXPECT_EQ(Convert(Str("123.4556"), bftFloat).AsFloat(), 123.4556);
    EXPECT_EQ(Failure([] { Convert(Str("123,4556"), bftFloat); }).first, 30051);
    EXPECT_EQ(Convert(Raw(bftFloat, 123.4556), bftString).AsString(),
              separator == '.' ? "123.4556" : "123,4556");
    EXPECT_EQ(Convert(Raw(bftFloat, 2.0), bftString).AsString(), "2");
  }
}

TEST_F(VariantConvertTest, NullSourceGivesNullOfTheTarget) {
  // A null data pointer with size 0 yields NULL of the target type without throwing, even for a
  // pair such as STRING to int32 that can fail on real text.
  const TKivVariant r = ConvertValue(bftString, nullptr, 0, bftSignedInt32);
  EXPECT_TRUE(r.IsNull());
  EXPECT_EQ(r.DataType(), bftSignedInt32);
  // A text that is empty after conversion is NULL too.
  EXPECT_TRUE(Convert(Lob(bftMemo, "\0x", 2), bftString).IsNull());
}

// Dates, times and currency printed in the user's format must read back.
TEST_F(VariantConvertTest, LocaleTextsReadBack) {
  // 45296000 ms is 12 h 34 min 56 s (43200000 + 2040000 + 56000). A DATETIME both with and without
  // a time part is included, as is a tiny negative currency, since all of these pass through
  // locale text.
  const TKivVariant kValues[] = {
      Raw(bftDate, 739000), Raw(bftTime, 45296000), DateTime(739000, 45296000),
      DateTime(739000, -1), Raw(bftCurrency, 12.5), Raw(bftCurrency, -0.0001),
  };
  for (char separator : {'.', ','}) {
    KivPlatform::SetDecimalSeparator(separator);
    for (const TKivVariant& v : kValues) {
      // The trace names both the separator and the type, because the same value list runs once per
      // separator.
      SCOPED_TRACE(std::string(1, separator) + " " + BaseTypeName(v.DataType()));
      const TKivVariant text = Convert(v, bftString);
      // Parses the text back into the source type. The result must match the original byte for
      // byte, so no precision may be lost in the printed form.
      const TKivVariant back = Convert(text, v.DataType());
      ASSERT_EQ(back.DataSize(), v.DataSize()) << text.AsString();
      EXPECT_EQ(std::memcmp(back.Data(), v.Data(), v.DataSize()), 0) << text.AsString();
    }
  }
  // Text that is not a date is unreadable and gives 30051, the same code as out-of-range numbers.
  EXPECT_EQ(Failure([] { Convert(Str("not a date"), bftDate); }).first, 30051);
}

// DATETIME to FLOAT and back keeps the millisecond, although the day's
// fraction cannot be held exactly.
TEST_F(VariantConvertTest, DateTimeSurvivesFloat) {
  // Steps of 99991 ms sample about 864 times of day. The large day numbers leave fewer bits of the
  // double for the fraction, which is where a lost millisecond would show.
  for (int32_t ms = 0; ms < kMillisecondsPerDay; ms += 99991) {
    for (int32_t day : {1, kDateDelta, 739000, 3000000}) {
      const TKivVariant original = DateTime(day, ms);
      // Goes DATETIME to FLOAT to DATETIME. Both conversions must round-trip to the same day and
      // millisecond.
      const TKivVariant back = Convert(Convert(original, bftFloat), bftDateTime);
      TKivDateTimeRec rec{};
      // Copies into a local record rather than casting the data pointer, so the read does not
      // depend on the buffer's alignment.
      std::memcpy(&rec, back.Data(), sizeof rec);
      // ASSERT stops at the first mismatch, and the streamed value names the other coordinate of
      // the failing pair.
      ASSERT_EQ(rec.Date, day) << ms;
      ASSERT_EQ(rec.Time, ms) << day;
    }
  }
}

}  // namespace
