/*
 * Tests CommonBaseType, the asymmetric rule that picks the type two operands meet in, and
 * TKivVariant::Compare with its raw-NULL, prefix and ignore-case flags. It also tests the static
 * CompareEncoded over raw encoded buffers, and Hash, KeyHash and KivSameKey. Values are built from
 * raw encodings, and Hash is checked against an independent bitwise CRC-32 started from kSeed. A
 * last pair of tests reads the engine memory manager's allocation count and a global operator new
 * counter before and after a loop, to show that same-type comparison, hashing and encoded
 * comparison allocate nothing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/KivExcept.h"
#include "base/KivMemoryManager.h"
#include "support/KivAllocationCounter.h"
#include "support/KivTestSupport.h"
#include "value/KivVariant.h"

namespace {

// --- value builders: raw encodings, so these tests do not lean on SetAs ---

TKivVariant Raw(uint8_t type, const void* bytes, int32_t size) {
  // SetData with true. The false form (see OperandsStayUnchanged) leaves the variant borrowing the
  // caller's bytes.
  TKivVariant v;
  v.SetData(bytes, size, type, true);
  return v;
}

template <typename T>
TKivVariant Fixed(uint8_t type, T value) {
  return Raw(type, &value, sizeof value);
}

TKivVariant Ext(long double value) {
  // Only 10 bytes of the long double are taken as the EXTENDED encoding.
  return Raw(bftExtended, &value, 10);
}

TKivVariant DateTime(int32_t day, int32_t ms) {
  // The two fields are the day and then the milliseconds. Compare orders by day first, then by
  // milliseconds.
  return Fixed(bftDateTime, TKivDateTimeRec{day, ms});
}

TKivVariant Text(std::string_view s, uint8_t type = bftString) {
  std::string bytes(s);
  // Fixed-width text types get a zero terminator and large objects do not, so Text("9") is 2
  // bytes, as OperandsStayUnchanged checks.
  if (!IsLargeObjectType(type)) bytes.push_back('\0');
  return Raw(type, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// UTF-16 little-endian bytes, with the terminator unless a large object.
std::string WideBytes(std::u16string_view s, bool terminated = true) {
  std::string bytes;
  for (char16_t c : s) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  // Large objects are stored without the two-byte terminator.
  if (terminated) bytes.append(2, '\0');
  return bytes;
}

// Encoded texts one after another behind one filler byte, so they lie at odd
// addresses as values do inside record buffers.
std::string AtOddOffset(std::initializer_list<std::string> parts) {
  // The single '#' byte shifts every following part to an odd offset.
  std::string out(1, '#');
  for (const std::string& part : parts) out.append(part);
  return out;
}

TKivVariant Wide(std::u16string_view s, uint8_t type = bftWideString) {
  // Unlike Text, this adds the terminator only for non-large-object types, so a WIDEMEMO holds
  // just the code units.
  const std::string bytes = WideBytes(s, !IsLargeObjectType(type));
  return Raw(type, bytes.data(), static_cast<int32_t>(bytes.size()));
}

TKivVariant Null(uint8_t type) {
  // The NULL of the given type.
  return TKivVariant(type);
}

// Bit-at-a-time CRC-32 (reflected EDB88320) from any starting state, without
// a table and without inversions: the independent reference for Hash.
uint32_t BitwiseCrc(uint32_t crc, std::string_view bytes) {
  for (unsigned char b : bytes) {
    crc ^= b;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

// The starting CRC state that the tests expect Hash to use. With no final inversion, Hash of bytes
// b equals BitwiseCrc(kSeed, b).
constexpr uint32_t kSeed = 0xDE3C6A08u;

// ---------------------------------------------------------------------------
// Common base type
// ---------------------------------------------------------------------------

TEST(KivCommonBaseType, SelectedRowsMatchTheTable) {
  // Whole rows, transcribed by hand with "same" already resolved to R.
  struct Row {
    // The left type code; byRight[r] is the expected CommonBaseType(left, r).
    uint8_t left;
    uint8_t byRight[25];
  };
  // Rows written as {} are value-initialized to zeros, so BLOB, BYTES and bftUnknown on the left
  // expect 0 for every right type.
  const Row kRows[] = {
      //          R: 0  1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24
      {bftChar, {0, 1, 2, 3, 4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 15, 16, 17, 0, 1, 2, 1, 1, 0, 0}},
      {bftWideString,
       {0, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 15, 16, 17, 0, 1, 2, 4, 4, 0, 0}},
      {bftSignedInt8,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 6, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 5, 22, 0, 0}},
      {bftUnsignedInt16,
       {0, 1, 2, 3, 4, 7, 7, 7, 8, 10, 10, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 10, 22, 0, 0}},
      {bftUnsignedInt32,
       {0, 1, 2, 3, 4, 8, 8, 8, 8, 11, 11, 11, 12, 13, 14, 15, 16, 17, 0, 0, 0, 11, 22, 0, 0}},
      {bftExtended,
       {0, 1, 2, 3, 4, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 15, 16, 17, 0, 0, 0, 14, 22, 0, 0}},
      {bftDate, {0,  15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                 15, 15, 15, 17, 15, 0,  0,  0,  0,  0,  0,  0}},
      {bftTime, {0,  16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
                 16, 16, 17, 16, 16, 0,  0,  0,  0,  0,  0,  0}},
      {bftDateTime, {0,  17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17,
                     17, 17, 15, 16, 17, 0,  0,  0,  0,  0,  0,  0}},
      {bftMemo, {0, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 19, 20, 0, 0, 0, 0}},
      {bftWideMemo, {0, 2, 2, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 20, 0, 0, 0, 0}},
      {bftLogical,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 0, 0, 0, 0, 0, 21, 0, 0, 0}},
      {bftCurrency,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 0, 0, 0, 0, 0, 0, 22, 0, 0}},
      {bftBlob, {}},
      {bftBytes, {}},
      {bftUnknown, {}},
  };
  // Every right code from 0 to 24 is checked, so a wrong cell anywhere in a listed row fails with
  // its L and R printed.
  for (const Row& row : kRows)
    for (int r = 0; r < 25; ++r)
      EXPECT_EQ(CommonBaseType(row.left, static_cast<uint8_t>(r)), row.byRight[r])
          << "L=" << int(row.left) << " R=" << r;
}

TEST(KivCommonBaseType, IsAsymmetric) {
  struct Pair {
    uint8_t left, right, leftFirst, rightFirst;
  };
  // Each entry gives the result with the pair in its listed order and then with it swapped:
  // SIGNEDINT8 with UNSIGNEDINT32 gives UNSIGNEDINT32, but swapped gives SIGNEDINT64.
  const Pair kPairs[] = {
      {bftSignedInt8, bftCurrency, bftCurrency, bftSignedInt8},
      {bftSignedInt8, bftUnsignedInt32, bftUnsignedInt32, bftSignedInt64},
      {bftSignedInt16, bftUnsignedInt16, bftUnsignedInt16, bftSignedInt32},
      {bftString, bftMemo, bftChar, bftString},
      {bftWideChar, bftMemo, bftChar, bftWideChar},
      {bftString, bftWideMemo, bftWideChar, bftWideString},
      {bftSignedInt32, bftString, bftString, bftString},
      {bftFloat, bftSingle, bftFloat, bftFloat},
      {bftDate, bftDateTime, bftDate, bftDate},
      {bftLogical, bftSignedInt8, bftSignedInt8, bftSignedInt8},
      {bftLogical, bftCurrency, bftUnknown, bftUnknown},
  };
  for (const Pair& p : kPairs) {
    EXPECT_EQ(CommonBaseType(p.left, p.right), p.leftFirst) << int(p.left) << "," << int(p.right);
    EXPECT_EQ(CommonBaseType(p.right, p.left), p.rightFirst) << int(p.right) << "," << int(p.left);
  }
  // Codes beyond the table on either side give bftUnknown.
  EXPECT_EQ(CommonBaseType(25, bftSignedInt32), bftUnknown);
  EXPECT_EQ(CommonBaseType(bftSignedInt32, 255), bftUnknown);
}

// ---------------------------------------------------------------------------
// Compare
// ---------------------------------------------------------------------------

struct Flags {
  // The three fields are passed to Compare in this order (see RunCases).
  bool rawNull = false;
  bool prefix = false;
  bool ignoreCase = false;
};

struct CompareCase {
  const char* name;
  TKivVariant left;
  TKivVariant right;
  Flags flags;
  TKivCompareResult expected;
};

void RunCases(std::vector<CompareCase>& cases) {
  for (CompareCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.left.Compare(c.right, c.flags.rawNull, c.flags.prefix, c.flags.ignoreCase),
              c.expected);
  }
}

TEST(KivVariantCompare, Nulls) {
  TKivVariant empty(bftString);
  // Setting an empty text leaves the value NULL, as the assertion below requires, so empty text
  // and NULL compare equal.
  empty.SetAsString("");
  ASSERT_TRUE(empty.IsNull());
  const Flags raw{true, false, false};
  std::vector<CompareCase> cases;
  cases.push_back({"empty text vs NULL", std::move(empty), Null(bftString), {}, crEqual});
  // Without rawNull, a NULL sorts below any value and two NULLs are equal. With rawNull,
  // crLeftNull, crRightNull and crBothNull report which side is NULL.
  cases.push_back(
      {"NULL vs 0", Null(bftSignedInt32), Fixed<int32_t>(bftSignedInt32, 0), {}, crLess});
  cases.push_back(
      {"NULL vs 0 raw", Null(bftSignedInt32), Fixed<int32_t>(bftSignedInt32, 0), raw, crLeftNull});
  cases.push_back(
      {"0 vs NULL", Fixed<int32_t>(bftSignedInt32, 0), Null(bftSignedInt32), {}, crGreater});
  cases.push_back(
      {"0 vs NULL raw", Fixed<int32_t>(bftSignedInt32, 0), Null(bftSignedInt32), raw, crRightNull});
  // Two NULLs are equal even when their types differ.
  cases.push_back({"NULL vs NULL", Null(bftSignedInt32), Null(bftFloat), {}, crEqual});
  cases.push_back({"NULL vs NULL raw", Null(bftSignedInt32), Null(bftFloat), raw, crBothNull});
  // NULL is settled before types: no common type is needed.
  cases.push_back({"NULL BLOB vs text", Null(bftBlob), Text("a"), {}, crLess});
  RunCases(cases);
}

TEST(KivVariantCompare, SameTypeOrders) {
  int16_t one = 1;
  int16_t minusOne = -1;
  const long double justAboveOne = 1.0L + 1e-18L;  // equal to 1.0 once rounded to double
  std::vector<CompareCase> cases;
  // A trailing blank counts, so "X" is less than "X ".
  cases.push_back({"X vs X blank", Text("X"), Text("X "), {}, crLess});
  cases.push_back({"X blank vs X", Text("X "), Text("X"), {}, crGreater});
  cases.push_back({"X vs x ignore case", Text("X"), Text("x"), {false, false, true}, crEqual});
  cases.push_back({"CHAR", Text("abc", bftChar), Text("abd", bftChar), {}, crLess});
  cases.push_back({"wide", Wide(u"b"), Wide(u"a"), {}, crGreater});
  cases.push_back({"wide ignore case",
                   Wide(u"ŐZ", bftWideChar),
                   Wide(u"őz", bftWideChar),
                   {false, false, true},
                   crEqual});
  cases.push_back({"SIGNEDINT8",
                   Fixed<int8_t>(bftSignedInt8, -128),
                   Fixed<int8_t>(bftSignedInt8, 127),
                   {},
                   crLess});
  cases.push_back({"SIGNEDINT64",
                   Fixed<int64_t>(bftSignedInt64, INT64_MIN),
                   Fixed<int64_t>(bftSignedInt64, -1),
                   {},
                   crLess});
  cases.push_back({"UNSIGNEDINT32 is unsigned",
                   Fixed<uint32_t>(bftUnsignedInt32, 4000000000u),
                   Fixed<uint32_t>(bftUnsignedInt32, 1),
                   {},
                   crGreater});
  cases.push_back({"UNSIGNEDINT8 is unsigned",
                   Fixed<uint8_t>(bftUnsignedInt8, 200),
                   Fixed<uint8_t>(bftUnsignedInt8, 100),
                   {},
                   crGreater});
  cases.push_back(
      {"DATE is signed", Fixed<int32_t>(bftDate, -5), Fixed<int32_t>(bftDate, 3), {}, crLess});
  cases.push_back(
      {"TIME", Fixed<int32_t>(bftTime, 1000), Fixed<int32_t>(bftTime, 999), {}, crGreater});
  cases.push_back({"DATETIME day first", DateTime(6, 0), DateTime(5, 86399999), {}, crGreater});
  cases.push_back({"DATETIME then ms", DateTime(5, 100), DateTime(5, 200), {}, crLess});
  // -1 milliseconds sorts below 0, so the milliseconds field is compared as signed.
  cases.push_back({"DATETIME no time of day", DateTime(5, -1), DateTime(5, 0), {}, crLess});
  cases.push_back(
      {"SINGLE", Fixed<float>(bftSingle, 0.5f), Fixed<float>(bftSingle, 0.25f), {}, crGreater});
  // Signed zeros compare equal, even though their bytes differ.
  cases.push_back({"FLOAT signed zeros",
                   Fixed<double>(bftFloat, -0.0),
                   Fixed<double>(bftFloat, 0.0),
                   {},
                   crEqual});
  // A NaN is neither less than nor greater than 1.0, so Compare falls through to crEqual.
  cases.push_back({"FLOAT NaN is neither less nor greater",
                   Fixed<double>(bftFloat, NAN),
                   Fixed<double>(bftFloat, 1.0),
                   {},
                   crEqual});
  cases.push_back({"EXTENDED keeps its precision", Ext(1.0L), Ext(justAboveOne), {}, crLess});
  cases.push_back({"CURRENCY",
                   Fixed<double>(bftCurrency, 2.5),
                   Fixed<double>(bftCurrency, 2.25),
                   {},
                   crGreater});
  cases.push_back({"LOGICAL false < true",
                   Fixed<int16_t>(bftLogical, 0),
                   Fixed<int16_t>(bftLogical, -1),
                   {},
                   crLess});
  // Any two non-zero LOGICAL words are both true, so they compare equal.
  cases.push_back({"LOGICAL non-zero words are equal",
                   Raw(bftLogical, &one, 2),
                   Raw(bftLogical, &minusOne, 2),
                   {},
                   crEqual});
  RunCases(cases);

  // Case differs, so the order is strict and the two directions are opposite.
  const TKivCompareResult upperFirst = Text("X").Compare(Text("x"), false, false, false);
  EXPECT_NE(upperFirst, crEqual);
  EXPECT_EQ(Text("x").Compare(Text("X"), false, false, false),
            upperFirst == crLess ? crGreater : crLess);
}

TEST(KivVariantCompare, MixedTypesMeetInTheCommonType) {
  std::vector<CompareCase> cases;
  cases.push_back({"SIGNEDINT32 5 vs SIGNEDINT64 5",
                   Fixed<int32_t>(bftSignedInt32, 5),
                   Fixed<int64_t>(bftSignedInt64, 5),
                   {},
                   crEqual});
  cases.push_back({"SIGNEDINT32 -1 vs SIGNEDINT64 -1",
                   Fixed<int32_t>(bftSignedInt32, -1),
                   Fixed<int64_t>(bftSignedInt64, -1),
                   {},
                   crEqual});
  cases.push_back({"SIGNEDINT64 big vs SIGNEDINT32",
                   Fixed<int64_t>(bftSignedInt64, int64_t{1} << 40),
                   Fixed<int32_t>(bftSignedInt32, 1),
                   {},
                   crGreater});
  // As numbers 10 would be greater; as the texts '10' and '9' it is less.
  cases.push_back({"SIGNEDINT32 10 vs STRING '9' as texts",
                   Fixed<int32_t>(bftSignedInt32, 10),
                   Text("9"),
                   {},
                   crLess});
  cases.push_back({"SIGNEDINT32 10 vs SIGNEDINT32 9",
                   Fixed<int32_t>(bftSignedInt32, 10),
                   Fixed<int32_t>(bftSignedInt32, 9),
                   {},
                   crGreater});
  cases.push_back({"UNSIGNEDINT32 3e9 vs SIGNEDINT32 -1",
                   Fixed<uint32_t>(bftUnsignedInt32, 3000000000u),
                   Fixed<int32_t>(bftSignedInt32, -1),
                   {},
                   crGreater});
  // 0.1f widened to double is about 0.10000000149, which is above the double nearest 0.1.
  cases.push_back({"SINGLE 0.1 vs FLOAT 0.1 in FLOAT",
                   Fixed<float>(bftSingle, 0.1f),
                   Fixed<double>(bftFloat, 0.1),
                   {},
                   crGreater});
  // LOGICAL meets the integer as the integer type: true becomes 1.
  cases.push_back({"LOGICAL true vs SIGNEDINT8 -1",
                   Fixed<int16_t>(bftLogical, -1),
                   Fixed<int8_t>(bftSignedInt8, -1),
                   {},
                   crGreater});
  // An 8-bit text meets a wide text as wide, and the comparison goes character by character.
  cases.push_back({"STRING vs WIDESTRING", Text("abc"), Wide(u"abd"), {}, crLess});
  cases.push_back({"WIDESTRING vs CHAR", Wide(u"abc"), Text("abc", bftChar), {}, crEqual});
  RunCases(cases);
}

TEST(KivVariantCompare, PrefixLimitsBothTextsToTheShorterLength) {
  std::vector<CompareCase> cases;
  const Flags prefix{false, true, false};
  cases.push_back({"AB vs ABC whole", Text("AB"), Text("ABC"), {}, crLess});
  // With prefix, both texts are cut to the shorter length: "AB" vs "AB".
  cases.push_back({"AB vs ABC prefix", Text("AB"), Text("ABC"), prefix, crEqual});
  cases.push_back({"ABC vs AB prefix", Text("ABC"), Text("AB"), prefix, crEqual});
  // Cut to three characters, "ABC" and "ABD" still differ.
  cases.push_back({"ABC vs ABD prefix", Text("ABC"), Text("ABD"), prefix, crLess});
  cases.push_back({"wide prefix", Wide(u"xyz"), Wide(u"xy"), prefix, crEqual});
  // Prefix and ignore case combine: "ab" and "AB" are equal.
  cases.push_back(
      {"prefix with ignore case", Text("abc"), Text("AB"), {false, true, true}, crEqual});
  // A number has no text length, so the texts stay whole.
  cases.push_back(
      {"number vs text prefix", Fixed<int32_t>(bftSignedInt32, 12), Text("123"), prefix, crLess});
  RunCases(cases);
}

TEST(KivVariantCompare, LargeObjectMeetsText) {
  const std::string wideAb = WideBytes(u"ab", false);
  std::vector<CompareCase> cases;
  cases.push_back({"MEMO vs STRING", Text("abc", bftMemo), Text("abc"), {}, crEqual});
  cases.push_back({"STRING vs MEMO", Text("abd"), Text("abc", bftMemo), {}, crGreater});
  cases.push_back({"BLOB vs STRING", Text("abc", bftBlob), Text("abd"), {}, crLess});
  // The content's bytes are taken as code units of the wide side.
  cases.push_back({"BLOB vs WIDESTRING", Raw(bftBlob, wideAb.data(), 4), Wide(u"ab"), {}, crEqual});
  cases.push_back(
      {"WIDEMEMO vs WIDECHAR", Wide(u"ab", bftWideMemo), Wide(u"ab", bftWideChar), {}, crEqual});
  // A zero byte in the content ends the text.
  cases.push_back({"MEMO with zero byte", Raw(bftMemo, "ab\0z", 4), Text("ab"), {}, crEqual});
  cases.push_back({"MEMO vs MEMO", Text("abc", bftMemo), Text("abd", bftMemo), {}, crLess});
  cases.push_back({"MEMO prefix by content size",
                   Text("abcdef", bftMemo),
                   Text("abc"),
                   {false, true, false},
                   crEqual});
  RunCases(cases);
}

TEST(KivVariantCompare, Failures) {
  struct Failure {
    const char* name;
    TKivVariant left;
    TKivVariant right;
    int native;
    const char* message;
  };
  std::vector<Failure> failures;
  // 30044 is raised when the two types have no common type.
  failures.push_back({"no common type", Fixed<int32_t>(bftSignedInt32, 1), Text("x", bftBlob),
                      30044,
                      "Cannot compare Incompatible DataTypes: 'SIGNEDINT32' and 'BLOB' - Native "
                      "error: 30044"});
  failures.push_back({"LOGICAL vs DATE", Fixed<int16_t>(bftLogical, 0), Fixed<int32_t>(bftDate, 1),
                      30044, "'LOGICAL' and 'DATE'"});
  // Two BLOBs, or two BYTES, do have a type in common, but Compare does not handle that type and
  // raises 30047.
  failures.push_back({"BLOB vs BLOB", Text("x", bftBlob), Text("x", bftBlob), 30047,
                      "Unknown DataType: 'BLOB' - Native error: 30047"});
  failures.push_back({"BYTES vs BYTES", Raw(bftBytes, "ab", 2), Raw(bftBytes, "ab", 2), 30047,
                      "Unknown DataType: 'BYTES'"});
  // A text that cannot become a DATE raises 30051. The empty expected message matches any message
  // text.
  failures.push_back({"text that is no date", Fixed<int32_t>(bftDate, 1), Text("abc"), 30051, ""});
  for (Failure& f : failures) {
    SCOPED_TRACE(f.name);
    std::string message;
    EXPECT_EQ(KivNativeErrorOf([&] { (void)f.left.Compare(f.right, false, false, false); }, &message),
              f.native);
    EXPECT_NE(message.find(f.message), std::string::npos) << message;
  }
}

TEST(KivVariantCompare, OperandsStayUnchanged) {
  const int32_t ten = 10;
  TKivVariant number;
  // The number stays borrowed and is converted to text for the comparison, so any write into ten
  // would show.
  number.SetData(&ten, 4, bftSignedInt32, false);  // borrowed, as from a record buffer
  TKivVariant text = Text("9");
  TKivVariant date = Fixed<int32_t>(bftDate, 7);

  // Number vs text meet as text: "10" sorts before "9".
  EXPECT_EQ(number.Compare(text, false, false, false), crLess);
  EXPECT_EQ(text.Compare(number, false, false, false), crGreater);
  EXPECT_NE(KivNativeErrorOf([&] { (void)date.Compare(Text("abc"), false, false, false); }), 0);

  EXPECT_EQ(number.DataType(), bftSignedInt32);
  EXPECT_TRUE(number.Borrowed());
  // After both comparisons and the failed conversion, the number still points at ten, and the text
  // and date keep their type, size and value.
  EXPECT_EQ(number.Data(), reinterpret_cast<const uint8_t*>(&ten));
  EXPECT_EQ(number.DataSize(), 4);
  EXPECT_EQ(text.DataType(), bftString);
  EXPECT_EQ(text.DataSize(), 2);
  EXPECT_EQ(std::memcmp(text.Data(), "9", 2), 0);
  EXPECT_EQ(date.DataType(), bftDate);
  EXPECT_EQ(date.AsDate(), 7);
}

// ---------------------------------------------------------------------------
// CompareEncoded
// ---------------------------------------------------------------------------

TEST(KivVariantCompareEncoded, SameTypes) {
  const int32_t a = -3;
  const int32_t b = 2;
  const TKivDateTimeRec d1{10, 5};
  const TKivDateTimeRec d2{10, 6};
  // Wide texts at odd addresses, as they lie inside record buffers.
  const std::string wideBuf = AtOddOffset({WideBytes(u"ab"), WideBytes(u"AB"), WideBytes(u"ac")});
  // Each wide text takes 3 units (2 characters and a terminator), which is 6 bytes, so the next
  // text starts 6 bytes further on.
  const char* wideAb = wideBuf.data() + 1;
  const char* wideUpperAb = wideAb + 6;
  const char* wideAc = wideAb + 12;
  struct Case {
    const char* name;
    uint8_t type;
    const void* left;
    bool leftNull;
    const void* right;
    bool rightNull;
    bool ignoreCase;
    int32_t length;
    int expected;
  };
  const Case kCases[] = {
      {"int less", bftSignedInt32, &a, false, &b, false, false, -1, -1},
      {"int equal", bftSignedInt32, &b, false, &b, false, false, -1, 0},
      {"int greater", bftSignedInt32, &b, false, &a, false, false, -1, 1},
      {"unsigned", bftUnsignedInt32, &a, false, &b, false, false, -1, 1},
      {"datetime", bftDateTime, &d1, false, &d2, false, false, -1, -1},
      {"left NULL first", bftSignedInt32, &b, true, &a, false, false, -1, -1},
      {"right NULL first", bftSignedInt32, &a, false, &b, true, false, -1, 1},
      {"both NULL", bftSignedInt32, &a, true, &b, true, false, -1, 0},
      {"texts whole", bftString, "ABC", false, "ABD", false, false, -1, -1},
      {"texts by length", bftString, "ABC", false, "ABD", false, false, 2, 0},
      {"proper prefix first", bftChar, "AB", false, "ABC", false, false, -1, -1},
      {"ignore case", bftString, "abc", false, "ABC", false, true, -1, 0},
      {"wide whole", bftWideString, wideAb, false, wideAc, false, false, -1, -1},
      {"wide by length", bftWideString, wideAb, false, wideAc, false, false, 1, 0},
      {"wide ignore case", bftWideChar, wideAb, false, wideUpperAb, false, true, -1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int result = TKivVariant::CompareEncoded(c.type, c.left, c.leftNull, c.type, c.right,
                                                   c.rightNull, c.ignoreCase, c.length);
    EXPECT_EQ(result, c.expected);
  }
  // Case-distinct texts: agrees in sign with Compare on the same values.
  EXPECT_EQ(TKivVariant::CompareEncoded(bftWideString, wideAb, false, bftWideString, wideUpperAb,
                                        false, false, -1),
            Wide(u"ab").Compare(Wide(u"AB"), false, false, false) == crLess ? -1 : 1);
}

TEST(KivVariantCompareEncoded, MixedTypesAndFailures) {
  const int32_t ten = 10;
  const int64_t ten64 = 10;
  const int16_t yes = -1;
  EXPECT_EQ(TKivVariant::CompareEncoded(bftSignedInt32, &ten, false, bftSignedInt64, &ten64, false,
                                        false, -1),
            0);
  // STRING is the common type in both orders, so 10 becomes "10" and sorts before "9", while "10"
  // vs 10 is equal.
  EXPECT_EQ(
      TKivVariant::CompareEncoded(bftSignedInt32, &ten, false, bftString, "9", false, false, -1),
      -1);
  EXPECT_EQ(
      TKivVariant::CompareEncoded(bftString, "10", false, bftSignedInt32, &ten, false, false, -1),
      0);
  // LOGICAL true meets text as "True", the same wording Add uses.
  EXPECT_EQ(
      TKivVariant::CompareEncoded(bftString, "True", false, bftLogical, &yes, false, false, -1), 0);
  // Both sides are NULL, so the MEMO data is never read and the result is 0.
  EXPECT_EQ(TKivVariant::CompareEncoded(bftMemo, "x", true, bftMemo, "y", true, false, -1), 0);

  const uint64_t blobRef = 0;
  std::string message;
  // A non-NULL MEMO or WIDEMEMO operand in encoded form is rejected with 30047.
  EXPECT_EQ(KivNativeErrorOf(
                [&] {
                  TKivVariant::CompareEncoded(bftMemo, &blobRef, false, bftMemo, &blobRef, false,
                                              false, -1);
                },
                &message),
            30047);
  EXPECT_NE(message.find("Unknown DataType: 'MEMO'"), std::string::npos) << message;
  EXPECT_EQ(KivNativeErrorOf([&] {
              TKivVariant::CompareEncoded(bftString, "x", false, bftWideMemo, &blobRef, false,
                                          false, -1);
            }),
            30047);
  // BYTES and STRING have no common type, so this raises 30044 rather than 30047.
  EXPECT_EQ(KivNativeErrorOf([&] {
              TKivVariant::CompareEncoded(bftBytes, "ab", false, bftString, "ab", false, false, -1);
            }),
            30044);
  // A type code outside the known set raises 30047.
  EXPECT_EQ(
      KivNativeErrorOf([&] { TKivVariant::CompareEncoded(30, &ten, false, 30, &ten, false, false, -1); }),
      30047);
}

// ---------------------------------------------------------------------------
// Hash
// ---------------------------------------------------------------------------

TEST(KivVariantHash, ReferenceCrcIsTheStandardOne) {
  // The reference loop with the standard pre/post inversion gives the
  // well-known CRC-32 check value, so it can stand in for the table below.
  EXPECT_EQ(~BitwiseCrc(0xFFFFFFFFu, "123456789"), 0xCBF43926u);
}

TEST(KivVariantHash, Values) {
  for (uint8_t type : {bftUnknown, bftString, bftSignedInt32, bftBlob, bftFloat}) {
    // Every NULL hashes to the same constant, whatever its type, so NULLs of different types fall
    // together.
    EXPECT_EQ(Null(type).Hash(), 0x73B58EAFu) << int(type);
  }
  TKivVariant nulled = Fixed<int32_t>(bftSignedInt32, 5);
  // A value made NULL through SetNull hashes the same as one built NULL.
  nulled.SetNull();
  EXPECT_EQ(nulled.Hash(), 0x73B58EAFu);

  // A text hashes only its characters, without the terminator, and with no final inversion.
  EXPECT_EQ(Text("123456789").Hash(), BitwiseCrc(kSeed, "123456789"));
  EXPECT_EQ(Text("AB").Hash(), Text("AB").Hash());
  EXPECT_NE(Text("AB").Hash(), Text("ab").Hash());
  EXPECT_NE(Text("X").Hash(), Text("x").Hash());
  // Only the characters count, whatever follows the terminator.
  TKivVariant borrowed;
  // The borrowed buffer holds bytes after the terminator; these do not count, so the hash equals
  // that of plain "AB".
  borrowed.SetData("AB\0zz", 5, bftString, false);
  EXPECT_EQ(borrowed.Hash(), BitwiseCrc(kSeed, "AB"));
  EXPECT_EQ(Text("AB", bftChar).Hash(), BitwiseCrc(kSeed, "AB"));
  // A wide text hashes its UTF-16 bytes, low byte first, without the terminator: 'ő' gives 51 01.
  EXPECT_EQ(Wide(u"Aő").Hash(), BitwiseCrc(kSeed, std::string_view("A\0\x51\x01", 4)));

  const int32_t n = 0x01020304;
  // Fixed-width values hash their little-endian encoding: 0x01020304 gives the bytes 04 03 02 01.
  EXPECT_EQ(Fixed(bftSignedInt32, n).Hash(),
            BitwiseCrc(kSeed, std::string_view("\x04\x03\x02\x01", 4)));
  const long double x = 1.5L;
  // EXTENDED hashes exactly its 10 encoded bytes.
  EXPECT_EQ(Ext(x).Hash(),
            BitwiseCrc(kSeed, std::string_view(reinterpret_cast<const char*>(&x), 10)));
  const TKivDateTimeRec dt{693594, -1};
  EXPECT_EQ(Fixed(bftDateTime, dt).Hash(),
            BitwiseCrc(kSeed, std::string_view(reinterpret_cast<const char*>(&dt), 8)));
  // Large objects hash their whole content, zero bytes included.
  EXPECT_EQ(Raw(bftMemo, "a\0b", 3).Hash(), BitwiseCrc(kSeed, std::string_view("a\0b", 3)));
  // Because zero bytes in a MEMO are hashed, contents that differ after the zero still hash
  // differently.
  EXPECT_NE(Raw(bftMemo, "a\0b", 3).Hash(), Raw(bftMemo, "a\0c", 3).Hash());
}

// Values that Compare calls equal within one type hash alike although their
// bytes differ: zeros of either sign, and any two true LOGICAL words.
TEST(KivVariantHash, EqualValuesOfOneTypeHashAlike) {
  const std::string_view doubleZero("\0\0\0\0\0\0\0\0", 8);
  // A zero of either sign hashes as all-zero bytes, matching Compare, which calls -0.0 and 0.0
  // equal.
  EXPECT_EQ(Fixed(bftFloat, -0.0).Hash(), BitwiseCrc(kSeed, doubleZero));
  EXPECT_EQ(Fixed(bftCurrency, -0.0).Hash(), BitwiseCrc(kSeed, doubleZero));
  EXPECT_EQ(Fixed(bftSingle, -0.0f).Hash(), BitwiseCrc(kSeed, std::string_view("\0\0\0\0", 4)));
  EXPECT_EQ(Ext(-0.0L).Hash(), BitwiseCrc(kSeed, std::string_view("\0\0\0\0\0\0\0\0\0\0", 10)));
  // Every true LOGICAL word hashes as the word 1 (bytes 01 00), and false as zeros.
  EXPECT_EQ(Fixed<int16_t>(bftLogical, -1).Hash(),
            BitwiseCrc(kSeed, std::string_view("\x01\0", 2)));
  EXPECT_EQ(Fixed<int16_t>(bftLogical, 0).Hash(), BitwiseCrc(kSeed, std::string_view("\0\0", 2)));
  // Other values keep the hash of their own bytes.
  const double minusHalf = -0.5;
  // Only zero and LOGICAL words are rewritten before hashing; -0.5 hashes its own bytes.
  EXPECT_EQ(Fixed(bftFloat, minusHalf).Hash(),
            BitwiseCrc(kSeed, std::string_view(reinterpret_cast<const char*>(&minusHalf), 8)));
}

// KivSameKey, the key equality of DISTINCT, grouping and the set
// operations, and KeyHash, which must agree with it.
TEST(KivVariantHash, SameKeyAndKeyHashAgree) {
  struct TCase {
    const char* what;
    TKivVariant a;
    TKivVariant b;
    bool same;
  };
  // Numbers are keyed by exact value across types, so 1 and 1.0 are the same key. -1 and 65535 are
  // not, and 2^53+1 differs from 2^53 even though it would round to 2^53 as a double. Texts are
  // keyed case-sensitively and never match a number.
  TCase cases[] = {
      {"NULLs of two types", Null(bftSignedInt32), Null(bftUnknown), true},
      {"NULL and a value", Null(bftSignedInt32), Fixed<int32_t>(bftSignedInt32, 0), false},
      {"-0 and 0", Fixed(bftFloat, -0.0), Fixed(bftFloat, 0.0), true},
      {"-0 single and 0 integer", Fixed(bftSingle, -0.0f), Fixed<int32_t>(bftSignedInt32, 0), true},
      {"1 and 1.0", Fixed<int32_t>(bftSignedInt32, 1), Fixed(bftFloat, 1.0), true},
      {"1 and 1.5", Fixed<int32_t>(bftSignedInt32, 1), Fixed(bftFloat, 1.5), false},
      {"-1 int8 and 65535 uint16", Fixed<int8_t>(bftSignedInt8, -1),
       Fixed<uint16_t>(bftUnsignedInt16, 65535), false},
      {"2^53+1 and 2^53 as a float", Fixed<int64_t>(bftSignedInt64, (int64_t{1} << 53) + 1),
       Fixed(bftFloat, 9007199254740992.0), false},
      {"extended and float 0.5", Ext(0.5L), Fixed(bftFloat, 0.5), true},
      {"true words 1 and -1", Fixed<int16_t>(bftLogical, 1), Fixed<int16_t>(bftLogical, -1), true},
      {"text and its case", Text("P1"), Text("p1"), false},
      {"equal texts", Text("P1"), Text("P1"), true},
      {"text and number", Text("1"), Fixed<int32_t>(bftSignedInt32, 1), false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(KivSameKey(c.a, c.b), c.same) << c.what;
    // KivSameKey must give the same answer with the operands swapped.
    EXPECT_EQ(KivSameKey(c.b, c.a), c.same) << c.what;
    if (c.same) {
      // Equal keys must have equal KeyHash. Unequal keys may still collide, so their hashes are
      // not checked.
      EXPECT_EQ(c.a.KeyHash(), c.b.KeyHash()) << c.what;
    }
  }
  // Non-numbers hash as Hash does.
  EXPECT_EQ(Text("P1").KeyHash(), Text("P1").Hash());
  EXPECT_EQ(Null(bftFloat).KeyHash(), 0x73B58EAFu);
}

// ---------------------------------------------------------------------------
// Allocation-free road
// ---------------------------------------------------------------------------

struct AllocationCounts {
  // engine counts allocations through TKivMemoryManager; global counts calls to the global
  // operator new.
  uint64_t engine;
  uint64_t global;
};

AllocationCounts Now() {
  return {TKivMemoryManager::Instance().AllocationCount(), KivGlobalNewCalls()};
}

TEST(KivVariantAllocations, CountersSeeAllocations) {
  // Without this the zero counts below could come from counters that never move.
  const AllocationCounts before = Now();
  // The volatile pointer keeps this new/delete pair from being optimized away, so the global
  // counter must move.
  void* volatile p = ::operator new(32);
  ::operator delete(p);
  // Converts; a text beyond the value's own room takes a block.
  (void)Fixed<int32_t>(bftSignedInt32, 10)
      .Compare(Text("9 and a tail past sixteen bytes"), false, false, false);
  const AllocationCounts after = Now();
  EXPECT_GT(after.global, before.global);
  EXPECT_GT(after.engine, before.engine);
}

TEST(KivVariantAllocations, SameTypeComparisonHashAndEncodedAllocateNothing) {
  std::vector<TKivVariant> values;
  // Values are stored in pairs; the loop compares element i with element i + 1.
  auto pair = [&](TKivVariant a, TKivVariant b) {
    values.push_back(std::move(a));
    values.push_back(std::move(b));
  };
  pair(Fixed<int8_t>(bftSignedInt8, -3), Fixed<int8_t>(bftSignedInt8, 4));
  pair(Fixed<int32_t>(bftSignedInt32, 5), Fixed<int32_t>(bftSignedInt32, 6));
  pair(Fixed<int64_t>(bftSignedInt64, 5), Fixed<int64_t>(bftSignedInt64, 5));
  pair(Fixed<uint32_t>(bftUnsignedInt32, 5), Fixed<uint32_t>(bftUnsignedInt32, 7));
  pair(Fixed<float>(bftSingle, 1.5f), Fixed<float>(bftSingle, 2.5f));
  pair(Fixed<double>(bftFloat, 1.5), Fixed<double>(bftFloat, -2.5));
  pair(Ext(1.5L), Ext(2.5L));
  pair(Fixed<double>(bftCurrency, 1.5), Fixed<double>(bftCurrency, 1.5));
  pair(Fixed<int32_t>(bftDate, 1), Fixed<int32_t>(bftDate, 2));
  pair(Fixed<int32_t>(bftTime, 1), Fixed<int32_t>(bftTime, 2));
  pair(DateTime(1, 2), DateTime(1, 3));
  pair(Fixed<int16_t>(bftLogical, 0), Fixed<int16_t>(bftLogical, -1));
  // These are 8-bit texts with multi-byte characters that differ only in case, so the ignore-case
  // path is exercised too.
  pair(Text("Kőszeg"), Text("kőszeg"));
  pair(Text("Alpha", bftChar), Text("Alphb", bftChar));
  // Longer than any small-string buffer, so a heap copy would show.
  pair(Wide(u"Győr-Moson-Sopron vármegye, Mosonmagyaróvár"),
       Wide(u"GYŐR-MOSON-SOPRON VÁRMEGYE, MOSONMAGYARÓVÁR"));
  // A MEMO is compared in its variant form, which does not raise an error the way an encoded MEMO
  // does.
  pair(Text("abc", bftMemo), Text("abd", bftMemo));

  const int32_t i1 = 1, i2 = 2;
  const TKivDateTimeRec d1{3, 4}, d2{3, 5};
  const std::u16string pecs = u"Pécs, Baranya vármegye székhelye";
  const std::string w =
      AtOddOffset({WideBytes(pecs), WideBytes(u"PÉCS, BARANYA VÁRMEGYE SZÉKHELYE")});
  // The second text starts after the filler byte and the first text's units plus terminator at 2
  // bytes each. The first text has 32 units, so the offset is 1 + 2 * 33 = 67.
  const size_t secondWide = 1 + 2 * (pecs.size() + 1);

  // The counts are read only after all values and buffers exist, so only the loop's own work is
  // measured.
  const AllocationCounts before = Now();
  uint64_t sink = 0;
  // 200 rounds mean that even one allocation per call would make the counters differ clearly.
  for (int round = 0; round < 200; ++round) {
    for (size_t i = 0; i < values.size(); i += 2) {
      for (bool ignoreCase : {false, true}) {
        sink += values[i].Compare(values[i + 1], false, false, ignoreCase);
        // The reverse direction also runs with rawNull and prefix set, so every flag combination
        // is covered.
        sink += values[i + 1].Compare(values[i], true, true, ignoreCase);
      }
      sink += values[i].Hash();
    }
    sink += static_cast<uint64_t>(TKivVariant::CompareEncoded(
        bftSignedInt32, &i1, false, bftSignedInt32, &i2, false, false, -1));
    sink += static_cast<uint64_t>(
        TKivVariant::CompareEncoded(bftDateTime, &d1, false, bftDateTime, &d2, false, false, -1));
    // The encoded calls cover integers, DATETIME, 8-bit text with a length limit and ignore case,
    // and wide text at odd addresses.
    sink += static_cast<uint64_t>(TKivVariant::CompareEncoded(bftString, "Szeged", false, bftString,
                                                              "szeged", false, true, 3));
    sink += static_cast<uint64_t>(TKivVariant::CompareEncoded(bftWideString, w.data() + 1, false,
                                                              bftWideString, w.data() + secondWide,
                                                              false, false, -1));
  }
  const AllocationCounts after = Now();
  // Using sink keeps the comparisons and hashes from being discarded as unused results.
  EXPECT_NE(sink, 0u);
  EXPECT_EQ(after.engine - before.engine, 0u);
  EXPECT_EQ(after.global - before.global, 0u);
}

}  // namespace
