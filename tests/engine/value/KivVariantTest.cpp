/*
 * Tests the engine's variant value and its type tables with GoogleTest. The first group covers
 * name and code lookups between SQL, advanced, base and platform field types. The rest covers the
 * value object: typed setters and getters, NULL handling, owned versus borrowed bytes, conversions
 * and the stream form. Failure and NativeOf turn a thrown EKivException into its native number and
 * message, so each expectation compares plain values. Value tests run under VariantValueTest,
 * which pins the decimal separator and checks that the memory manager's bytes in use return to
 * their starting count.
 */
#include "value/KivVariant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/KivExcept.h"
#include "base/KivMemoryManager.h"
#include "platform/KivLocale.h"

namespace {

// Native number and message of the engine failure raised by f; 0 and "" when
// nothing was raised.
template <typename F>
std::pair<int32_t, std::string> Failure(F&& f) {
  // Only EKivException is caught; any other exception escapes the helper and fails the test on its
  // own.
  try {
    f();
  } catch (const EKivException& e) {
    return {e.NativeError(), e.what()};
  }
  // Returning 0 and an empty message lets a caller assert that no engine failure happened, as the
  // copy made under the memory limit does.
  return {0, ""};
}

template <typename F>
int32_t NativeOf(F&& f) {
  // Keeps only the native number, for tests that do not compare the message text.
  return Failure(std::forward<F>(f)).first;
}

std::vector<uint8_t> Bytes(const TKivVariant& v) {
  // A value without a buffer compares as an empty vector, so two NULL values with no data match in
  // the stream round trips.
  if (v.Data() == nullptr) return {};
  // Copies DataSize bytes, so a stored string terminator is part of the comparison.
  return std::vector<uint8_t>(v.Data(), v.Data() + v.DataSize());
}

// Every value test must hand back all engine memory it took.
class VariantValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the separator changes, so TearDown can restore every format setting and not
    // only the separator.
    savedSettings_ = KivPlatform::FormatSettings();
    // Text conversions such as 2.5 to "2.5" depend on this separator.
    KivPlatform::SetDecimalSeparator('.');
    // Taken after the settings change, so only memory taken by the test body is counted.
    bytesBefore_ = TKivMemoryManager::Instance().BytesInUse();
  }
  void TearDown() override {
    // Runs after the test body's values are destroyed; a block a value never handed back shows up
    // here as extra bytes in use.
    EXPECT_EQ(TKivMemoryManager::Instance().BytesInUse(), bytesBefore_);
    KivPlatform::SetFormatSettings(savedSettings_);
  }

 private:
  uint64_t bytesBefore_ = 0;
  KivPlatform::TKivFormatSettings savedSettings_;
};

// ---------------------------------------------------------------------------
// Type tables
// ---------------------------------------------------------------------------

TEST(VariantTypes, SqlTypeNamesAreCaseInsensitiveFirstMatch) {
  // Each row pairs a SQL type name with the advanced type the lookup should return.
  const struct {
    const char* name;
    TKivAdvancedFieldType expected;
  } kCases[] = {
      {"varchar2", aftVarchar},
      {"Varchar", aftVarchar},
      {"string", aftVarchar},
      {"CHAR", aftChar},
      {"fixedwidechar", aftWideChar},
      {"int64", aftLargeInt},
      {"smallint", aftSmallInt},
      {"shortint", aftShortInt},
      {"cardinal", aftCardinal},
      {"AutoIncLargeInt", aftAutoIncLargeInt},
      {"float", aftDouble},
      {"single", aftSingle},
      {"bit", aftBoolean},
      {"Money", aftCurrency},
      {"timestamp", aftTimeStamp},
      {"graphic", aftGraphic},
      {"clob", aftMemo},
      {"FormattedMemo", aftFormattedMemo},
      {"wideclob", aftWideMemo},
      {"nosuchtype", aftUnknown},
      {"", aftUnknown},
      {"VARCHAR2 ", aftUnknown},
  };
  // Lookup ignores case ("Varchar", "CHAR") but not surrounding space: "VARCHAR2 " finds nothing,
  // as do the empty name and an unknown name.
  for (const auto& c : kCases) EXPECT_EQ(SqlTypeNameToAdvanced(c.name), c.expected) << c.name;
}

TEST(VariantTypes, AdvancedAndBaseTypesMapThroughTheFirstRow) {
  // Advanced code 36 lies past the last advanced type and maps to bftUnknown, just as base code 25
  // below lies past the last base type and maps to aftUnknown.
  const std::pair<uint8_t, uint8_t> kAdvancedToBase[] = {
      {aftVarchar, bftString},
      {aftWideChar, bftWideChar},
      {aftAutoInc, bftSignedInt32},
      {aftAutoIncLargeInt, bftSignedInt64},
      {aftDouble, bftFloat},
      {aftTimeStamp, bftDateTime},
      {aftGraphic, bftBlob},
      {aftFormattedMemo, bftMemo},
      {aftWideMemo, bftWideMemo},
      {aftUnknown, bftUnknown},
      {36, bftUnknown},
  };
  for (const auto& [adv, base] : kAdvancedToBase) EXPECT_EQ(AdvancedToBaseType(adv), base) << +adv;

  const std::pair<uint8_t, uint8_t> kBaseToAdvanced[] = {
      {bftString, aftVarchar},      {bftSignedInt8, aftShortInt}, {bftSignedInt16, aftSmallInt},
      {bftSignedInt32, aftInteger}, {bftFloat, aftDouble},        {bftDateTime, aftDateTime},
      {bftBlob, aftBlob},           {bftMemo, aftMemo},           {bftWideMemo, aftWideMemo},
      {bftLogical, aftBoolean},     {bftUnknown, aftUnknown},     {25, aftUnknown},
  };
  for (const auto& [base, adv] : kBaseToAdvanced) EXPECT_EQ(BaseToAdvancedType(base), adv) << +base;
}

TEST(VariantTypes, PlatformFieldTypesMapToAdvancedTypes) {
  const std::pair<TKivPlatformFieldType, TKivAdvancedFieldType> kCases[] = {
      {ftString, aftVarchar},    {ftFloat, aftDouble},        {ftInteger, aftInteger},
      {ftAutoInc, aftAutoInc},   {ftSmallint, aftSmallInt},   {ftWord, aftWord},
      {ftLargeint, aftLargeInt}, {ftWideString, aftWideChar}, {ftMemo, aftMemo},
      {ftDBaseOle, aftBlob},     {ftTimeStamp, aftTimeStamp}, {ftFixedChar, aftChar},
  };
  for (const auto& [platform, adv] : kCases) EXPECT_EQ(PlatformToAdvancedType(platform), adv);

  // ftBCD has no advanced counterpart here; the failure quotes the platform type's number, 8, and
  // carries native number 30289.
  const auto [native, message] = Failure([] { PlatformToAdvancedType(ftBCD); });
  EXPECT_EQ(native, 30289);
  EXPECT_EQ(message, "Unknown DataType: '8' - Native error: 30289");
  // ftUnknown fails in the same way instead of mapping to aftUnknown.
  EXPECT_EQ(NativeOf([] { PlatformToAdvancedType(ftUnknown); }), 30289);
}

// The rows must agree with the advanced type table, and every advanced type
// must be reachable from some SQL name.
TEST(VariantTypes, SqlTableAgreesWithAdvancedTable) {
  std::set<int> seen;
  // Each row must name an advanced code in 1..35, find that same code at index code minus one in
  // kAdvancedFieldTypes, and carry the base type that AdvancedToBaseType gives it.
  for (const TSQLFieldType& row : kSqlFieldTypes) {
    ASSERT_GE(row.AdvancedType, 1);
    ASSERT_LE(row.AdvancedType, 35);
    EXPECT_EQ(kAdvancedFieldTypes[row.AdvancedType - 1].Code, row.AdvancedType) << row.Name;
    EXPECT_EQ(AdvancedToBaseType(row.AdvancedType), row.BaseType) << row.Name;
    seen.insert(row.AdvancedType);
  }
  // 35 distinct codes seen means every advanced type has at least one SQL name.
  EXPECT_EQ(seen.size(), 35u);
  // Order matters for first-match lookups; spot-check where it would show.
  EXPECT_EQ(kSqlFieldTypes[0].Name, "CHAR");
  // Lookups return the first matching row, so these indexes pin where a reordering of the table
  // would change results.
  EXPECT_EQ(kSqlFieldTypes[11].Name, "SIGNEDINT8");
  EXPECT_EQ(kSqlFieldTypes[32].Name, "FLOAT");
  EXPECT_EQ(kSqlFieldTypes[51].PlatformType, ftDBaseOle);
  EXPECT_EQ(kSqlFieldTypes[57].Name, "WIDECLOB");
  // Names come from the advanced table; codes 0 and 36 fall outside it and give an empty name
  // instead of failing.
  EXPECT_EQ(AdvancedTypeName(aftVarchar), "Varchar");
  EXPECT_EQ(AdvancedTypeName(aftAutoInc), "AutoInc");
  EXPECT_EQ(AdvancedTypeName(aftWideMemo), "WideMemo");
  EXPECT_EQ(AdvancedTypeName(0), "");
  EXPECT_EQ(AdvancedTypeName(36), "");
}

TEST(VariantTypes, BaseTypeNamesSizesAndClasses) {
  // Base codes run from 1 to 24; a fixed size of 0 marks a type whose length varies with its
  // content.
  const struct {
    uint8_t code;
    const char* name;
    int32_t size;
  } kCases[] = {
      {1, "CHAR", 0},           {2, "WIDECHAR", 0},       {3, "STRING", 0},
      {4, "WIDESTRING", 0},     {5, "SIGNEDINT8", 1},     {6, "SIGNEDINT16", 2},
      {7, "SIGNEDINT32", 4},    {8, "SIGNEDINT64", 8},    {9, "UNSIGNEDINT8", 1},
      {10, "UNSIGNEDINT16", 2}, {11, "UNSIGNEDINT32", 4}, {12, "SINGLE", 4},
      {13, "FLOAT", 8},         {14, "EXTENDED", 10},     {15, "DATE", 4},
      {16, "TIME", 4},          {17, "DATETIME", 8},      {18, "BLOB", 0},
      {19, "MEMO", 0},          {20, "WIDEMEMO", 0},      {21, "LOGICAL", 2},
      {22, "CURRENCY", 8},      {23, "BYTES", 0},         {24, "VARBYTES", 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(BaseTypeName(c.code), c.name);
    EXPECT_EQ(BaseTypeFixedSize(c.code), c.size) << c.name;
  }
  // Codes 0 and 25 are outside the table, so BaseTypeFixedSize fails with 30050, and the message
  // names an unknown code as UNKNOWN(25).
  EXPECT_EQ(NativeOf([] { BaseTypeFixedSize(0); }), 30050);
  EXPECT_EQ(Failure([] { BaseTypeFixedSize(25); }).second,
            "Unknown DataType: 'UNKNOWN(25)' - Native error: 30050");

  // Memo and widememo count as both text and large objects, currency (22) is numeric but not
  // integer, and codes 12 to 14 are numeric only.
  const std::set<int> kString = {1, 2, 3, 4, 19, 20}, kWide = {2, 4, 20}, kLob = {18, 19, 20},
                      kNumeric = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 22},
                      kInteger = {5, 6, 7, 8, 9, 10, 11};
  // Checks all 256 codes, so each class test must be true for exactly its listed codes and false
  // for 0 and every code past 24.
  for (int t = 0; t <= 255; ++t) {
    const uint8_t code = static_cast<uint8_t>(t);
    EXPECT_EQ(IsStringType(code), kString.count(t) == 1) << t;
    EXPECT_EQ(IsWideStringType(code), kWide.count(t) == 1) << t;
    EXPECT_EQ(IsLargeObjectType(code), kLob.count(t) == 1) << t;
    EXPECT_EQ(IsNumericType(code), kNumeric.count(t) == 1) << t;
    EXPECT_EQ(IsIntegerType(code), kInteger.count(t) == 1) << t;
  }
}

// ---------------------------------------------------------------------------
// Value object
// ---------------------------------------------------------------------------

TEST_F(VariantValueTest, NullKeepsItsTypeAndEmptyTextIsNull) {
  // A typed NULL keeps its type but has no buffer.
  TKivVariant typed(bftFloat);
  EXPECT_TRUE(typed.IsNull());
  EXPECT_EQ(typed.DataType(), bftFloat);
  EXPECT_EQ(typed.Data(), nullptr);

  TKivVariant text(bftString);
  text.SetAsString("abc");
  ASSERT_FALSE(text.IsNull());
  // Storing an empty text does not keep a zero-length string: the value turns NULL with no buffer
  // but keeps bftString, and AsString gives "" instead of failing.
  text.SetAsString("");
  EXPECT_TRUE(text.IsNull());
  EXPECT_EQ(text.Data(), nullptr);
  EXPECT_EQ(text.DataType(), bftString);
  EXPECT_EQ(text.AsString(), "");

  TKivVariant wide;
  // Even an empty text sets an untyped value's type to the setter's type.
  wide.SetAsWideString(u"");
  EXPECT_TRUE(wide.IsNull());
  EXPECT_EQ(wide.DataType(), bftWideString);

  // An empty text stored into another type stays NULL in that type.
  TKivVariant logical(bftLogical);
  logical.SetAsString("");
  EXPECT_TRUE(logical.IsNull());
  EXPECT_EQ(logical.DataType(), bftLogical);

  // Raw bytes of an empty text are NULL too.
  const char empty[4] = {0, 0, 'x', 0};
  TKivVariant raw;
  // Only the first character decides: a leading zero byte makes the text empty, both for a
  // borrowed 8-bit text and for a copied wide text whose first two bytes are zero.
  raw.SetData(empty, 4, bftString, false);
  EXPECT_TRUE(raw.IsNull());
  raw.SetData(empty, 4, bftWideString, true);
  EXPECT_TRUE(raw.IsNull());
  EXPECT_EQ(raw.Data(), nullptr);

  text.SetAsString("x");
  // Clear drops the buffer and sets the new type in one step, giving size 0.
  text.Clear(bftDate);
  EXPECT_TRUE(text.IsNull());
  EXPECT_EQ(text.DataType(), bftDate);
  EXPECT_EQ(text.DataSize(), 0);
}

TEST_F(VariantValueTest, SetNullKeepsDataAndType) {
  TKivVariant v;
  v.SetAsInteger(5);
  const uint8_t* data = v.Data();
  // SetNull only marks the value NULL; the owned buffer and the type stay, so a later setter can
  // write into the same bytes.
  v.SetNull();
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.Data(), data);
  EXPECT_EQ(v.DataType(), bftSignedInt32);
  // Getters check the NULL mark and not the buffer, so they fail with 30016 even though the bytes
  // are still there.
  EXPECT_EQ(NativeOf([&] { v.AsInteger(); }), 30016);
  v.SetAsInteger(6);  // written over the kept buffer, present again
  EXPECT_FALSE(v.IsNull());
  EXPECT_EQ(v.AsInteger(), 6);
}

TEST_F(VariantValueTest, TypedAccessorsRoundTripTheirEncoding) {
  // Each case gives a setter, the type and size it should produce, and a check that reads the
  // value back at its extreme or exact value.
  const struct {
    const char* label;
    void (*set)(TKivVariant&);
    uint8_t type;
    int32_t size;
    bool (*check)(const TKivVariant&);
  } kCases[] = {
      {"shortint", [](TKivVariant& v) { v.SetAsShortInt(-128); }, bftSignedInt8, 1,
       [](const TKivVariant& v) { return v.AsShortInt() == -128; }},
      {"smallint", [](TKivVariant& v) { v.SetAsSmallInt(-32768); }, bftSignedInt16, 2,
       [](const TKivVariant& v) { return v.AsSmallInt() == -32768; }},
      {"integer", [](TKivVariant& v) { v.SetAsInteger(std::numeric_limits<int32_t>::min()); },
       bftSignedInt32, 4,
       [](const TKivVariant& v) { return v.AsInteger() == std::numeric_limits<int32_t>::min(); }},
      {"largeint", [](TKivVariant& v) { v.SetAsLargeInt(std::numeric_limits<int64_t>::min()); },
       bftSignedInt64, 8,
       [](const TKivVariant& v) { return v.AsLargeInt() == std::numeric_limits<int64_t>::min(); }},
      {"byte", [](TKivVariant& v) { v.SetAsByte(255); }, bftUnsignedInt8, 1,
       [](const TKivVariant& v) { return v.AsByte() == 255; }},
      {"word", [](TKivVariant& v) { v.SetAsWord(65535); }, bftUnsignedInt16, 2,
       [](const TKivVariant& v) { return v.AsWord() == 65535; }},
      {"cardinal", [](TKivVariant& v) { v.SetAsCardinal(4000000000u); }, bftUnsignedInt32, 4,
       [](const TKivVariant& v) { return v.AsCardinal() == 4000000000u; }},
      {"single", [](TKivVariant& v) { v.SetAsSingle(1.5f); }, bftSingle, 4,
       [](const TKivVariant& v) { return v.AsSingle() == 1.5f; }},
      {"float", [](TKivVariant& v) { v.SetAsFloat(-2.25e300); }, bftFloat, 8,
       [](const TKivVariant& v) { return v.AsFloat() == -2.25e300; }},
      {"extended", [](TKivVariant& v) { v.SetAsExtended(1.0L / 3); }, bftExtended, 10,
       [](const TKivVariant& v) { return v.AsExtended() == 1.0L / 3; }},
      {"date", [](TKivVariant& v) { v.SetAsDate(738000); }, bftDate, 4,
       [](const TKivVariant& v) { return v.AsDate() == 738000; }},
      {"time", [](TKivVariant& v) { v.SetAsTime(86399999); }, bftTime, 4,
       [](const TKivVariant& v) { return v.AsTime() == 86399999; }},
      {"datetime",
       [](TKivVariant& v) {
         v.SetAsDateTime({738000, 1234});
       },
       bftDateTime, 8,
       [](const TKivVariant& v) {
         return v.AsDateTime().Date == 738000 && v.AsDateTime().Time == 1234;
       }},
      {"logical", [](TKivVariant& v) { v.SetAsLogical(true); }, bftLogical, 2,
       [](const TKivVariant& v) {
         // True is stored as a 2-byte -1, so the check reads the raw bytes as well as AsLogical.
         int16_t raw = 0;
         std::memcpy(&raw, v.Data(), 2);
         return v.AsLogical() && raw == -1;
       }},
      {"currency", [](TKivVariant& v) { v.SetAsCurrency(12.3456); }, bftCurrency, 8,
       [](const TKivVariant& v) { return v.AsCurrency() == 12.3456; }},
      {"string", [](TKivVariant& v) { v.SetAsString("\xC1rv\xEDz"); }, bftString, 6,
       [](const TKivVariant& v) { return v.AsString() == "\xC1rv\xEDz" && v.Data()[5] == 0; }},
      {"string cut at zero", [](TKivVariant& v) { v.SetAsString(std::string("ab\0cd", 5)); },
       bftString, 3, [](const TKivVariant& v) { return v.AsString() == "ab"; }},
      {"widestring", [](TKivVariant& v) { v.SetAsWideString(u"T\u0171z"); }, bftWideString, 8,
       [](const TKivVariant& v) { return v.AsWideString() == u"T\u0171z"; }},
  };
  // Each case starts from a fresh untyped value, so the type comes from the setter alone.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    TKivVariant v;
    c.set(v);
    EXPECT_EQ(v.DataType(), c.type);
    EXPECT_EQ(v.DataSize(), c.size);
    EXPECT_FALSE(v.IsNull());
    // Values written by setters own their bytes and carry a null flag of 0.
    EXPECT_FALSE(v.Borrowed());
    EXPECT_EQ(v.NullFlag(), 0);
    EXPECT_TRUE(c.check(v));
  }
}

TEST_F(VariantValueTest, GettersOnNullFailExceptStringGetters) {
  TKivVariant v(bftSignedInt32);
  // Engine messages take the form of the text, then " - Native error: " and the number.
  EXPECT_EQ(Failure([&] { v.AsInteger(); }).second, "Value is Null - Native error: 30016");
  EXPECT_EQ(NativeOf([&] { v.AsFloat(); }), 30016);
  EXPECT_EQ(NativeOf([&] { v.AsDateTime(); }), 30016);
  EXPECT_EQ(NativeOf([&] { v.AsDateTimeFloat(); }), 30016);
  EXPECT_EQ(NativeOf([&] { v.AsLogical(); }), 30016);
  EXPECT_EQ(NativeOf([&] { v.GetAs(bftString); }), 30016);
  // The string getters are the exception: a NULL reads back as an empty text instead of failing.
  EXPECT_EQ(v.AsString(), "");
  EXPECT_EQ(v.AsWideString(), u"");
}

TEST_F(VariantValueTest, SetAsKeepsATypedObjectsType) {
  TKivVariant f(bftFloat);
  // A typed object converts the integer into its own type, so 7 is stored and read back as 7.0.
  f.SetAsInteger(7);
  EXPECT_EQ(f.DataType(), bftFloat);
  EXPECT_EQ(f.AsFloat(), 7.0);

  TKivVariant i(bftSignedInt32);
  i.SetAsString("42");
  EXPECT_EQ(i.DataType(), bftSignedInt32);
  EXPECT_EQ(i.AsInteger(), 42);

  // A value that does not convert leaves the object as it was.
  EXPECT_EQ(NativeOf([&] { i.SetAsString("4x"); }), 30051);
  // The failed conversion from "4x" threw before any write, so 42 is still there.
  EXPECT_EQ(i.AsInteger(), 42);

  TKivVariant untyped;
  untyped.SetAsSmallInt(3);
  EXPECT_EQ(untyped.DataType(), bftSignedInt16);

  // bftBlob is refused as a SetAs target with 30050, the same number as an unknown base type.
  EXPECT_EQ(NativeOf([&] { untyped.SetAs("x", bftBlob); }), 30050);
}

TEST_F(VariantValueTest, CopyWithoutMemoryFailsAndKeepsTheValue) {
  TKivVariant v;
  v.SetAsString("kept");
  TKivMemoryManager& manager = TKivMemoryManager::Instance();
  // Allows 16 bytes beyond what is in use now: too little for a 100-character text, but enough for
  // the short copy below.
  manager.SetLimit(manager.BytesInUse() + 16);
  const auto [native, message] = Failure([&] { v.SetAsString(std::string(100, 'a')); });
  TKivVariant copy;
  const int32_t assignNative = NativeOf([&] { copy.Assign(v, true); });
  // The limit is set back to 0 before the checks, so only the two calls above ran under the
  // tighter limit.
  manager.SetLimit(0);
  EXPECT_EQ(native, 30054);
  EXPECT_EQ(message, "Cannot copy data into new memory - Native error: 30054");
  // The refused store leaves the earlier text in place.
  EXPECT_EQ(v.AsString(), "kept");
  EXPECT_EQ(assignNative, 0);  // a small copy still fits under the limit
}

TEST_F(VariantValueTest, SetAsOverwritesOwnedFixedDataInPlaceButNeverBorrowedData) {
  TKivVariant v;
  v.SetAsInteger(1);
  const uint8_t* owned = v.Data();
  // Fixed data of the same size is written over the owned buffer, so the pointer does not change.
  v.SetAsInteger(2);
  EXPECT_EQ(v.Data(), owned);
  EXPECT_EQ(v.AsInteger(), 2);

  TKivVariant text;
  text.SetAsString("a");
  // "abcdef" plus its terminator is 7 bytes; growing from the 2 bytes of "a" still stores it
  // whole.
  text.SetAsString("abcdef");
  EXPECT_EQ(text.DataSize(), 7);
  EXPECT_EQ(text.AsString(), "abcdef");

  TKivVariant source;
  source.SetAsInteger(1);
  TKivVariant borrowed;
  borrowed.Assign(source, false);
  // A setter never writes through borrowed bytes: the borrower gets data of its own, and the
  // source still reads 1.
  borrowed.SetAsInteger(9);
  EXPECT_EQ(source.AsInteger(), 1);
  EXPECT_EQ(borrowed.AsInteger(), 9);
  EXPECT_FALSE(borrowed.Borrowed());
  EXPECT_NE(borrowed.Data(), source.Data());
}

TEST_F(VariantValueTest, LargeObjectsStoreWithoutConversion) {
  TKivVariant memo(bftMemo);
  // A memo keeps its type and stores only the content, without a terminator.
  memo.SetAsString("abc");
  EXPECT_EQ(memo.DataType(), bftMemo);
  EXPECT_EQ(memo.DataSize(), 3);  // content without terminator
  EXPECT_EQ(memo.AsString(), "abc");
  EXPECT_EQ(memo.StringLength(), 3);

  // A large object that held data is replaced by a value of the stored type.
  memo.SetAsInteger(5);
  // The setter's type replaces the memo type.
  EXPECT_EQ(memo.DataType(), bftSignedInt32);
  EXPECT_EQ(memo.AsInteger(), 5);

  // An 8-bit large object reads back whole, zero bytes included.
  TKivVariant withZero;
  // Three bytes are copied, the middle one zero, and AsString returns all three.
  withZero.SetData("a\0b", 3, bftMemo, true);
  EXPECT_EQ(withZero.AsString(), std::string("a\0b", 3));

  TKivVariant blob(bftBlob);
  // A BLOB takes the integer's raw bytes in memory order: 0x01020304 reads back as 4, 3, 2, 1, the
  // low-byte-first layout this test expects.
  blob.SetAsInteger(0x01020304);
  EXPECT_EQ(blob.DataType(), bftBlob);
  EXPECT_EQ(Bytes(blob), (std::vector<uint8_t>{4, 3, 2, 1}));
}

TEST_F(VariantValueTest, AllocateGivesAnOwnedBufferOrNull) {
  TKivVariant v(bftSignedInt32);
  // Allocate keeps the type and gives an owned buffer of the requested size, which the caller
  // fills directly, here with 7.
  v.Allocate(4);
  ASSERT_NE(v.Data(), nullptr);
  EXPECT_FALSE(v.IsNull());
  EXPECT_FALSE(v.Borrowed());
  EXPECT_EQ(v.DataSize(), 4);
  const int32_t seven = 7;
  std::memcpy(v.Data(), &seven, 4);
  EXPECT_EQ(v.AsInteger(), 7);
  // A size of 0 releases the buffer and leaves a NULL of the same type.
  v.Allocate(0);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.Data(), nullptr);
  EXPECT_EQ(v.DataType(), bftSignedInt32);
}

TEST_F(VariantValueTest, AssignAndSetDataBorrowOrCopy) {
  TKivVariant source;
  source.SetAsString("abc");
  // Measured after the source's text is stored, so the check inside the block shows that borrowing
  // allocates nothing.
  const uint64_t inUse = TKivMemoryManager::Instance().BytesInUse();
  {
    TKivVariant borrowed;
    borrowed.Assign(source, false);
    EXPECT_TRUE(borrowed.Borrowed());
    EXPECT_EQ(borrowed.Data(), source.Data());
    EXPECT_EQ(borrowed.DataType(), bftString);
    // The borrower reports the source's size, terminator included: 4 bytes for "abc".
    EXPECT_EQ(borrowed.DataSize(), 4);
    EXPECT_EQ(TKivMemoryManager::Instance().BytesInUse(), inUse);
  }
  EXPECT_EQ(source.AsString(), "abc");  // the borrower freed nothing

  TKivVariant copy;
  copy.Assign(source, true);
  EXPECT_FALSE(copy.Borrowed());
  EXPECT_NE(copy.Data(), source.Data());
  EXPECT_EQ(Bytes(copy), Bytes(source));

  source.SetNull();
  // Copying a NULL gives a NULL.
  copy.Assign(source, true);
  EXPECT_TRUE(copy.IsNull());
  TKivVariant nullFloat(bftFloat);
  // Borrowing a NULL float gives a NULL of float type, and the result is not marked borrowed.
  copy.Assign(nullFloat, false);
  EXPECT_TRUE(copy.IsNull());
  EXPECT_EQ(copy.DataType(), bftFloat);
  EXPECT_FALSE(copy.Borrowed());

  // Borrowing from a caller's buffer: reads follow the buffer, and destroying
  // the value must not hand the buffer to the memory manager.
  int32_t record = 77;
  {
    TKivVariant field;
    // The value points straight at the caller's integer, so the next change to record shows
    // through it.
    field.SetData(&record, 4, bftSignedInt32, false);
    EXPECT_TRUE(field.Borrowed());
    EXPECT_EQ(field.Data(), reinterpret_cast<uint8_t*>(&record));
    record = 78;
    EXPECT_EQ(field.AsInteger(), 78);
    // Assigning the value to itself with copy set turns the borrowed bytes into an owned copy, so
    // record's later change to 79 no longer shows.
    field.Assign(field, true);  // take an own copy
    EXPECT_FALSE(field.Borrowed());
    record = 79;
    EXPECT_EQ(field.AsInteger(), 78);
  }

  // A copied text without terminator gets one.
  TKivVariant text;
  // Only the first 3 bytes are taken and a terminator is added, so the size is 4.
  text.SetData("abcdef", 3, bftString, true);
  EXPECT_EQ(text.DataSize(), 4);
  EXPECT_EQ(text.AsString(), "abc");
}

TEST_F(VariantValueTest, GetDataChecksTheBuffer) {
  TKivVariant v(bftSignedInt32);
  int32_t out = 0;
  // On a NULL value GetData returns false and leaves the output alone.
  EXPECT_FALSE(v.GetData(&out, 4));
  v.SetAsInteger(5);
  EXPECT_TRUE(v.GetData(&out, 4));
  EXPECT_EQ(out, 5);
  out = 0;
  // Without a size, GetData copies the value's own 4 bytes.
  EXPECT_TRUE(v.GetData(&out));
  EXPECT_EQ(out, 5);
  // A 3-byte buffer for a 4-byte value fails with 20056 instead of copying part of it.
  EXPECT_EQ(Failure([&] { v.GetData(&out, 3); }).second,
            "Buffer size exceeded - Native error: 20056");
  TKivVariant s;
  s.SetAsString("ab");
  char text[3] = {'x', 'x', 'x'};
  // The text's 3 bytes, "ab" and its terminator, exactly fill the buffer.
  EXPECT_TRUE(s.GetData(text, 3));
  EXPECT_STREQ(text, "ab");
}

TEST_F(VariantValueTest, GetAsLendsOrConvertsWithoutChangingTheObject) {
  TKivVariant v;
  v.SetAsString("abc");
  {
    // Asking for the value's own type lends its bytes; asking for CHAR also lends them, with only
    // the type changed.
    TKivVariant same = v.GetAs(bftString);
    EXPECT_TRUE(same.Borrowed());
    EXPECT_EQ(same.Data(), v.Data());
    TKivVariant asChar = v.GetAs(bftChar);
    EXPECT_TRUE(asChar.Borrowed());
    EXPECT_EQ(asChar.DataType(), bftChar);
    // A memo view holds the content without its terminator: 3 bytes.
    TKivVariant asMemo = v.GetAs(bftMemo);
    EXPECT_EQ(asMemo.DataSize(), 3);
    // A wide text needs real conversion, so the result owns a new buffer.
    TKivVariant wide = v.GetAs(bftWideString);
    EXPECT_FALSE(wide.Borrowed());
    EXPECT_EQ(wide.AsWideString(), u"abc");
  }
  // None of the views changed the source's type or content.
  EXPECT_EQ(v.DataType(), bftString);
  EXPECT_EQ(v.AsString(), "abc");

  TKivVariant memo;
  memo.SetData("xyz", 3, bftMemo, true);
  // Going from memo to string adds the terminator the memo lacked: 3 bytes become 4.
  TKivVariant fromMemo = memo.GetAs(bftString);
  EXPECT_EQ(fromMemo.DataSize(), 4);  // a fixed text needs its terminator
  EXPECT_EQ(fromMemo.AsString(), "xyz");

  TKivVariant number;
  number.SetAsInteger(42);
  // GetAs converts into a temporary, and AsString on a number converts without retyping the value.
  EXPECT_EQ(number.GetAs(bftString).AsString(), "42");
  EXPECT_EQ(number.AsString(), "42");
  EXPECT_EQ(number.DataType(), bftSignedInt32);
}

TEST_F(VariantValueTest, MovesTransferOwnership) {
  // A text too long to be held inside the value: its block changes hands.
  const std::string text = "moved, and longer than sixteen bytes";
  TKivVariant a;
  a.SetAsString(text);
  const uint8_t* data = a.Data();
  // The move constructor takes over the block, so the new value's pointer matches the old one.
  TKivVariant b(std::move(a));
  EXPECT_EQ(b.Data(), data);
  // The moved-from value is left as an untyped NULL.
  EXPECT_EQ(a.DataType(), bftUnknown);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(a.IsNull());

  TKivVariant c;
  c.SetAsString("replaced, and longer than sixteen bytes");
  c = std::move(b);  // c's own text is freed (the fixture checks)
  EXPECT_EQ(c.Data(), data);
  EXPECT_EQ(c.AsString(), text);

  // A short value lives inside the object and travels with it: the new
  // owner answers its own bytes, the old one is an untyped NULL.
  TKivVariant small;
  small.SetAsLargeInt(-42);
  TKivVariant moved(std::move(small));
  EXPECT_EQ(moved.AsLargeInt(), -42);
  // A value held inside the object is copied along with it, so the two pointers differ.
  EXPECT_NE(moved.Data(), small.Data());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(small.IsNull());
  TKivVariant target;
  target.SetAsString("a short text");
  // Move assignment replaces an owned short text, and the target owns the moved value.
  target = std::move(moved);
  EXPECT_EQ(target.AsLargeInt(), -42);
  EXPECT_FALSE(target.Borrowed());

  int32_t record = 1;
  TKivVariant lent;
  lent.SetData(&record, 4, bftSignedInt32, false);
  // Moving a borrowed value keeps it borrowed; no copy of the caller's record is made.
  TKivVariant still(std::move(lent));
  EXPECT_TRUE(still.Borrowed());
}

TEST_F(VariantValueTest, ValuesMoveBetweenInsideRoomAndBlocks) {
  const std::string longText(40, 'x');
  TKivVariant v;
  v.SetAsString("short");
  v.SetAsString(longText);  // outgrows the room inside
  EXPECT_EQ(v.AsString(), longText);
  v.SetAsString("short again");
  EXPECT_EQ(v.AsString(), "short again");
  // An integer fits the inside room again after the long text.
  v.SetAsInteger(7);
  EXPECT_EQ(v.AsInteger(), 7);

  // A copy of one's own bytes, inside and in a block.
  v.SetAsString("self");
  // The source pointer lies in the value's own bytes, so they must be read before they are
  // released or written over; tried with a short text and with a 40-byte one.
  v.SetData(v.Data(), v.DataSize(), v.DataType(), true);
  EXPECT_EQ(v.AsString(), "self");
  v.SetAsString(longText);
  v.SetData(v.Data(), v.DataSize(), v.DataType(), true);
  EXPECT_EQ(v.AsString(), longText);

  // Copies are independent of their source whichever room either uses.
  TKivVariant source;
  source.SetAsString("src");
  TKivVariant copy;
  copy.SetAsInteger(1);
  // An owned integer is replaced by a copy of the source's text, so a later change to the source
  // does not show.
  copy.Assign(source, true);
  source.SetAsString("changed");
  EXPECT_EQ(copy.AsString(), "src");
  copy.Assign(source, false);  // borrowed: sees the source's bytes
  EXPECT_TRUE(copy.Borrowed());
  EXPECT_EQ(copy.Data(), source.Data());
  copy.Assign(copy, true);  // takes its own copy
  EXPECT_FALSE(copy.Borrowed());
  source.SetAsString("again");
  EXPECT_EQ(copy.AsString(), "changed");
}

TEST_F(VariantValueTest, ConvertToAndSetDataType) {
  TKivVariant v;
  v.SetAsFloat(2.5);
  // Text conversion uses the fixture's '.' separator: 2.5 becomes "2.5".
  v.ConvertTo(bftString);
  EXPECT_EQ(v.DataType(), bftString);
  EXPECT_EQ(v.AsString(), "2.5");

  TKivVariant text;
  text.SetAsString("abc");
  // The failed conversion leaves both type and text as they were.
  EXPECT_EQ(NativeOf([&] { text.ConvertTo(bftSignedInt32); }), 30051);
  EXPECT_EQ(text.DataType(), bftString);
  EXPECT_EQ(text.AsString(), "abc");
  // SetDataType retypes without converting, so the old text is dropped and the value becomes NULL.
  text.SetDataType(bftSignedInt32);
  EXPECT_TRUE(text.IsNull());
  EXPECT_EQ(text.DataType(), bftSignedInt32);

  TKivVariant logical;
  logical.SetAsLogical(true);
  logical.SetDataType(bftDate);  // no conversion for the pair at all
  EXPECT_TRUE(logical.IsNull());
  EXPECT_EQ(logical.DataType(), bftDate);

  TKivVariant null(bftFloat);
  // A NULL converts to any type, even bytes, and stays NULL.
  null.ConvertTo(bftBytes);
  EXPECT_TRUE(null.IsNull());
  EXPECT_EQ(null.DataType(), bftBytes);

  // The empty text is NULL and stays NULL as a LOGICAL.
  TKivVariant empty;
  empty.SetAsString("");
  empty.ConvertTo(bftLogical);
  EXPECT_TRUE(empty.IsNull());
  EXPECT_EQ(empty.DataType(), bftLogical);

  // A borrowed value converts into data of its own.
  int32_t record = 12;
  TKivVariant field;
  field.SetData(&record, 4, bftSignedInt32, false);
  // Converting a borrowed value builds owned data of the new type.
  field.ConvertTo(bftSignedInt64);
  EXPECT_FALSE(field.Borrowed());
  EXPECT_EQ(field.AsLargeInt(), 12);
}

TEST_F(VariantValueTest, StringLength) {
  TKivVariant s;
  s.SetAsString("abc");
  EXPECT_EQ(s.StringLength(), 3);
  TKivVariant w;
  w.SetAsWideString(u"ab");
  EXPECT_EQ(w.StringLength(), 2);
  TKivVariant memo;
  memo.SetData("ab\0cd", 5, bftMemo, true);
  EXPECT_EQ(memo.StringLength(), 5);  // a large object counts all its bytes
  TKivVariant lent;
  // A borrowed text counts up to its first zero byte, 2 here, while the memo above counts all 5
  // bytes.
  lent.SetData("ab\0zz", 5, bftString, false);
  EXPECT_EQ(lent.StringLength(), 2);
  // A NULL text and a value that is not text both report -1.
  EXPECT_EQ(TKivVariant(bftString).StringLength(), -1);
  TKivVariant number;
  number.SetAsInteger(1);
  EXPECT_EQ(number.StringLength(), -1);
}

TEST_F(VariantValueTest, PlatformFloatingDateTimeForms) {
  TKivVariant v;
  // Floating date 0 is day kDateDelta; the fraction is dropped, so 1.75 is stored as kDateDelta +
  // 1 and read back as 1.0.
  v.SetAsDateFloat(0);
  EXPECT_EQ(v.AsDate(), kDateDelta);
  v.SetAsDateFloat(1.75);
  EXPECT_EQ(v.AsDate(), kDateDelta + 1);
  EXPECT_EQ(v.AsDateFloat(), 1.0);

  TKivVariant t;
  t.SetAsTimeFloat(0.25);
  // 0.25 of a day is 6 hours, 21600000 ms, and converts back exactly.
  EXPECT_EQ(t.AsTime(), 21600000);
  EXPECT_EQ(t.AsTimeFloat(), 0.25);

  TKivVariant dt;
  dt.SetAsDateTimeFloat(45000.5);
  EXPECT_EQ(dt.AsDateTime().Date, kDateDelta + 45000);
  // 45000.5 splits into day kDateDelta + 45000 and half a day, 43200000 ms.
  EXPECT_EQ(dt.AsDateTime().Time, 43200000);
  EXPECT_EQ(dt.AsDateTimeFloat(), 45000.5);
  // Before day 0 the fraction's magnitude is the time of day.
  dt.SetAsDateTimeFloat(-1.25);
  EXPECT_EQ(dt.AsDateTime().Date, kDateDelta - 1);
  // For -1.25 the day is kDateDelta - 1 and 0.25 gives 21600000 ms; reading back applies the sign
  // to the time again, giving -1.25.
  EXPECT_EQ(dt.AsDateTime().Time, 21600000);
  EXPECT_EQ(dt.AsDateTimeFloat(), -1.25);
  // No time of day adds nothing.
  dt.SetAsDateTime({kDateDelta + 3, -1});
  // A time of -1 counts as no time, so day kDateDelta + 3 reads as 3.0.
  EXPECT_EQ(dt.AsDateTimeFloat(), 3.0);

  // Every millisecond survives the trip through the floating form.
  for (int32_t ms = 0; ms < kMillisecondsPerDay; ms += 999983) {
    for (int32_t day : {kDateDelta - 500, kDateDelta + 45000, kDateDelta + 80000}) {
      dt.SetAsDateTime({day, ms});
      TKivVariant back;
      back.SetAsDateTimeFloat(dt.AsDateTimeFloat());
      EXPECT_EQ(back.AsDateTime().Date, day);
      EXPECT_EQ(back.AsDateTime().Time, ms);
    }
  }
  // NaN does not convert to a date and time and fails with 30051.
  EXPECT_EQ(NativeOf([&] { dt.SetAsDateTimeFloat(std::numeric_limits<double>::quiet_NaN()); }),
            30051);
}

// ---------------------------------------------------------------------------
// Stream form
// ---------------------------------------------------------------------------

std::string Saved(const TKivVariant& v) {
  // Collects the stream form in memory so it can be compared byte for byte.
  std::ostringstream out;
  v.SaveToStream(out);
  return out.str();
}

TEST_F(VariantValueTest, StreamFormIsTypeNullSizeAndBytes) {
  TKivVariant i;
  i.SetAsInteger(0x01020304);
  // Type code 7 (SIGNEDINT32 in the base table), null byte 0, a 4-byte size of 4 with the low byte
  // first, then the integer's bytes, also low byte first.
  EXPECT_EQ(Saved(i), std::string("\x07\x00\x04\x00\x00\x00\x04\x03\x02\x01", 10));
  // A NULL is written as its type, 13 (FLOAT), and null byte 0xFF, with no size and no bytes.
  EXPECT_EQ(Saved(TKivVariant(bftFloat)), std::string("\x0D\xFF", 2));

  std::vector<TKivVariant> values;
  values.emplace_back(bftFloat);  // NULL with a type
  values.emplace_back();          // untyped NULL
  values.emplace_back().SetAsString("\xC1rv\xEDz");
  values.emplace_back().SetAsWideString(u"T\u0171z");
  values.emplace_back().SetAsExtended(-1.0L / 7);
  values.emplace_back().SetData("a\0b", 3, bftMemo, true);
  values.emplace_back().SetData("\x01\x02", 2, bftBytes, true);
  for (const TKivVariant& original : values) {
    SCOPED_TRACE(+original.DataType());
    // Each load goes into a value that already holds a text, so the load must replace it
    // completely.
    std::istringstream in(Saved(original));
    TKivVariant loaded;
    loaded.SetAsString("previous content");
    loaded.LoadFromStream(in);
    EXPECT_EQ(loaded.DataType(), original.DataType());
    EXPECT_EQ(loaded.IsNull(), original.IsNull());
    // The byte comparison includes the memo's embedded zero and each text's terminator.
    EXPECT_EQ(Bytes(loaded), Bytes(original));
    EXPECT_FALSE(loaded.Borrowed());
  }

  // A text from outside gets its terminator back.
  std::istringstream unterminated(
      std::string("\x03\x00\x03\x00\x00\x00"
                  "abc",
                  9));
  TKivVariant text;
  // The stream holds size 3 and "abc" without a terminator; loading adds one, giving size 4.
  text.LoadFromStream(unterminated);
  EXPECT_EQ(text.DataSize(), 4);
  EXPECT_EQ(text.AsString(), "abc");
}

TEST_F(VariantValueTest, ShortStreamFails) {
  const std::string full("\x07\x00\x04\x00\x00\x00\x04\x03\x02\x01", 10);
  // The cuts stop with nothing read, after the type, after the null byte, inside the size, right
  // after the size, and one byte short of the value.
  for (size_t cut : {0u, 1u, 2u, 5u, 6u, 9u}) {
    SCOPED_TRACE(cut);
    std::istringstream in(full.substr(0, cut));
    TKivVariant v;
    v.SetAsString("held before");
    EXPECT_EQ(NativeOf([&] { v.LoadFromStream(in); }), 30055);
    // A failed load leaves the value NULL, unlike a failed setter, which keeps the old content.
    EXPECT_TRUE(v.IsNull());
  }
  std::istringstream in(full.substr(0, 8));
  TKivVariant v;
  // Cut at 8, only 2 of the 4 value bytes follow the size, and the message quotes both counts.
  EXPECT_EQ(Failure([&] { v.LoadFromStream(in); }).second,
            "Cannot read value from stream: 4 bytes expected, 2 read - Native error: 30055");

  // A damaged size asks for far more than the stream holds.
  std::istringstream huge(
      std::string("\x03\x00\xFF\xFF\xFF\x7F"
                  "abc",
                  9));
  // The size field is 0x7FFFFFFF bytes, but only 3 bytes follow.
  EXPECT_EQ(NativeOf([&] { v.LoadFromStream(huge); }), 30055);
  std::istringstream negative(std::string("\x03\x00\xFF\xFF\xFF\xFF", 6));
  // All-FF size bytes read as the signed 32-bit value -1, and loading fails as well.
  EXPECT_EQ(NativeOf([&] { v.LoadFromStream(negative); }), 30055);
}

// A value that owns a large enough block takes a copy in place (a value
// read row after row allocates once); a copy of its own bytes, overlapping
// them, comes out right; a longer value takes a new block.
TEST(VariantCopy, ACopyReusesTheValuesOwnBlockWhenItFits) {
  // Plain TEST: no fixture, so this test has neither the leak check nor the separator setting.
  TKivVariant v;
  const char longer[] = "a longer text";
  // "a longer text" is 13 characters, so the value owns a 14-byte block.
  v.SetData(longer, sizeof longer, bftString, true);
  const uint8_t* block = v.Data();
  // Counted after the first block is taken, so any later allocation would show up.
  const uint64_t before = TKivMemoryManager::Instance().AllocationCount();
  const char shorter[] = "short";
  // 6 bytes fit in the 14-byte block, which is reused.
  v.SetData(shorter, sizeof shorter, bftString, true);
  EXPECT_EQ(v.Data(), block);
  EXPECT_EQ(v.DataSize(), 6);
  EXPECT_EQ(std::memcmp(v.Data(), "short", 6), 0);
  // The source starts 2 bytes into the value's own block, so "ort" and its terminator are copied
  // over overlapping bytes to the front.
  v.SetData(v.Data() + 2, 4, bftString, true);
  EXPECT_EQ(v.DataSize(), 4);
  EXPECT_EQ(std::memcmp(v.Data(), "ort", 4), 0);
  const int32_t number = 42;
  // A 4-byte integer also fits, so the block stays while the type changes.
  v.SetData(&number, 4, bftSignedInt32, true);
  EXPECT_EQ(v.Data(), block);
  // None of the three copies allocated.
  EXPECT_EQ(TKivMemoryManager::Instance().AllocationCount(), before);
  EXPECT_EQ(v.AsInteger(), 42);
  const char longest[] = "a text longer than the block was";
  // The 33 bytes of this text exceed the 14-byte block, so a new block is needed; the value still
  // reads back whole.
  v.SetData(longest, sizeof longest, bftString, true);
  EXPECT_EQ(v.AsString(), longest);
}

}  // namespace
