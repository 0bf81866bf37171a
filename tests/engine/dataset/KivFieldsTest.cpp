/*
 * Tests three things: how field values are turned into text, how typed fields are set and read on
 * an in-memory table, and how engine variants convert to and from platform variants. The
 * TypedFields fixture builds a scratch table with one column per field kind, opens it and starts
 * an insert, so each test begins on a new unposted record. Dataset errors are checked through
 * PlainErrorOf, which returns the message. Native errors are checked through KivNativeErrorOf,
 * which returns the code and can also fill in the message.
 */
#include "dataset/KivFields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dataset/KivPlatformVariant.h"
#include "dataset/KivTable.h"
#include "engine/dataset/KivDataSetTestSupport.h"
#include "platform/KivLocale.h"
#include "value/KivVariant.h"

using namespace kivds;

namespace {

// Each case sets its own separator, so the expected text follows it. Up to 15 digits before the
// separator stay plain (999999999999999), while 1e15 already switches to "1E15". 1234567890123456
// is cut to 15 significant digits, giving "1,23456789012346E15". On the small side, 0.00001 stays
// plain but 0.0000099 becomes "9,9E-6".
TEST(FieldText, FloatsInTheUsersNotation) {
  struct TCase {
    double value;
    char separator;
    const char* text;
  };
  const TCase cases[] = {
      {90.0, ',', "90"},
      {105.304, ',', "105,304"},
      {105.304, '.', "105.304"},
      {123.4556, ',', "123,4556"},
      {-2.5, ',', "-2,5"},
      {0.1 + 0.2, '.', "0.3"},  // 15 significant digits
      {0.0, ',', "0"},
      {0.00001, ',', "0,00001"},
      {0.0000099, ',', "9,9E-6"},
      {999999999999999.0, '.', "999999999999999"},
      {1e15, '.', "1E15"},  // 16 digits before the separator: scientific
      {-1e15, '.', "-1E15"},
      {1234567890123456.0, ',', "1,23456789012346E15"},
      {1e16, '.', "1E16"},
  };
  for (const TCase& c : cases) {
    // The scope puts back the previous separator at the end of each iteration, so one case's
    // separator never reaches the next.
    TSeparatorScope scope(c.separator);
    EXPECT_EQ(KivFieldFloatText(c.value), c.text) << c.value;
  }
}

TEST(FieldText, FieldLists) {
  // Spaces around names and empty entries between ";;" are dropped, and case is kept as written
  // ("kod" stays lowercase).
  EXPECT_EQ(KivSplitFieldList(" ID; kod ;;SOR"), (std::vector<std::string>{"ID", "kod", "SOR"}));
  EXPECT_TRUE(KivSplitFieldList("").empty());
  EXPECT_EQ(KivJoinFieldList({"A", "B"}), "A;B");
}

// --- field objects on every kind of field --------------------------------------------------------

class TypedFields : public ::testing::Test {
 protected:
  // Twelve field kinds, from string to memo, are declared on the scratch table. Opening and
  // inserting leaves the dataset in insert state before any test body runs.
  void SetUp() override {
    ds.SetDatabaseName("MEMORY");
    ds.SetTableName(table_.name);
    TKivDataFieldDefs& defs = ds.FieldDefs();
    defs.Add("S", ftString, 10);
    defs.Add("I", ftInteger);
    defs.Add("W", ftSmallint);
    defs.Add("L", ftLargeint);
    defs.Add("F", ftFloat);
    defs.Add("C", ftCurrency);
    defs.Add("B", ftBoolean);
    defs.Add("D", ftDate);
    defs.Add("T", ftTime);
    defs.Add("DT", ftDateTime);
    defs.Add("BY", ftBytes, 4);
    defs.Add("M", ftMemo);
    ds.Open();
    ds.Insert();
  }

  TKivField& F(const char* name) { return ds.FieldByName(name); }

  // Declared first, so it is built first and destroyed last, after ds. Its unique name keeps each
  // fixture's table apart in the shared in-memory database.
  TScratchGcd table_{"TYPES"};
  TKivTable ds;  // destroyed before the table is dropped
  // Built after ds, so the comma separator is in force for SetUp and the test body, and is
  // restored before ds is destroyed.
  TSeparatorScope comma_{','};
};

// A failing case must leave the field NULL and raise exactly the given message. A passing case
// must show the same text before and after Post. With the comma separator, "2.5" is rejected for a
// float. Setting 2.5 and 3.5 on an integer gives 2 and 4 (halves round to even). The 10-character
// string field keeps only "tizenegy k".
TEST_F(TypedFields, SettingAndReadingText) {
  struct TCase {
    const char* field;
    std::function<void(TKivField&)> set;
    const char* text;   // expected AsString, before and after posting
    const char* error;  // expected plain error of the setter, or null
  };
  const TCase cases[] = {
      {"F", [](TKivField& f) { f.SetAsString("2,5"); }, "2,5", nullptr},
      {"F", [](TKivField& f) { f.SetAsString("2.5"); }, "",
       "'2.5' is not a valid floating point value"},
      {"F", [](TKivField& f) { f.SetAsString(""); }, "", nullptr},
      {"F", [](TKivField& f) { f.SetAsInteger(7); }, "7", nullptr},
      {"C", [](TKivField& f) { f.SetAsFloat(12.5); }, "12,5", nullptr},
      {"I", [](TKivField& f) { f.SetAsString("12"); }, "12", nullptr},
      {"I", [](TKivField& f) { f.SetAsString("1x"); }, "", "'1x' is not a valid integer value"},
      {"I", [](TKivField& f) { f.SetAsFloat(2.5); }, "2", nullptr},  // halves to even
      {"I", [](TKivField& f) { f.SetAsFloat(3.5); }, "4", nullptr},
      {"W", [](TKivField& f) { f.SetAsInteger(-300); }, "-300", nullptr},
      {"L", [](TKivField& f) { f.SetAsLargeInt(1LL << 40); }, "1099511627776", nullptr},
      {"S", [](TKivField& f) { f.SetAsFloat(1.25); }, "1,25", nullptr},
      {"S", [](TKivField& f) { f.SetAsInteger(-7); }, "-7", nullptr},
      {"S", [](TKivField& f) { f.SetAsString("tizenegy karakter"); }, "tizenegy k", nullptr},
      {"B", [](TKivField& f) { f.SetAsString("TRUE"); }, "True", nullptr},
      {"B", [](TKivField& f) { f.SetAsString("igen"); }, "", "'igen' is not a valid boolean value"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " -> " + c.text);
    // A successful case posts, which leaves insert state, so the next case inserts a fresh record.
    // A failed case skips Post and so reuses the same one; the first case uses SetUp's insert.
    if (ds.State() != dsInsert) ds.Insert();
    TKivField& field = F(c.field);
    if (c.error != nullptr) {
      EXPECT_EQ(PlainErrorOf([&] { c.set(field); }), c.error);
      EXPECT_TRUE(field.IsNull());
      continue;
    }
    c.set(field);
    EXPECT_EQ(field.AsString(), c.text);
    // An empty expected text stands for NULL, as when the float is set from "".
    EXPECT_EQ(field.IsNull(), std::string(c.text).empty());
    ds.Post();
    EXPECT_EQ(F(c.field).AsString(), c.text);
  }
}

// All values go onto the one inserted record and are posted together.
TEST_F(TypedFields, NumbersTruthAndDates) {
  F("L").SetAsLargeInt(1LL << 40);
  F("S").SetAsString("abc");
  F("I").SetAsInteger(0);
  F("DT").SetAsDateTime(45000.5);
  F("D").SetAsDateTime(45000.75);
  F("T").SetAsDateTime(0.25);
  ds.Post();
  // 2^40 does not fit an integer, so AsInteger raises, while AsLargeInt reads it back.
  EXPECT_EQ(PlainErrorOf([&] { F("L").AsInteger(); }),
            "'1099511627776' is not a valid integer value");
  EXPECT_EQ(F("L").AsLargeInt(), 1LL << 40);
  EXPECT_EQ(PlainErrorOf([&] { F("S").AsFloat(); }), "'abc' is not a valid floating point value");
  EXPECT_FALSE(F("I").AsBoolean());
  // F was never set, and a NULL float reads as 0.0.
  EXPECT_EQ(F("F").AsFloat(), 0.0);  // NULL
  EXPECT_EQ(F("DT").AsDateTime(), 45000.5);
  EXPECT_EQ(F("D").AsDateTime(), 45000.0);  // a date keeps no time of day
  // A date field drops the .75 of a day. The time field's 0.25 day is 6 hours, which is 21,600,000
  // ms in the FormatTime call.
  EXPECT_EQ(F("D").AsString(), KivPlatform::FormatDate(kDateDelta + 45000));
  EXPECT_EQ(F("T").AsString(), KivPlatform::FormatTime(6 * 3600 * 1000));
}

// SetValue converts each platform variant into the field's type. An int16 7 reads back from the
// float field as 7.0, 2.5 becomes the string "2,5" under the comma separator, and "41" becomes an
// int32. The 4-byte bytes field pads "ab" with two zero bytes.
TEST_F(TypedFields, PlatformVariantsInAndOut) {
  F("F").SetValue(TKivPlatformVariant(int16_t{7}));
  F("S").SetValue(TKivPlatformVariant(2.5));
  F("I").SetValue(TKivPlatformVariant(std::string("41")));
  F("B").SetValue(TKivPlatformVariant(true));
  F("BY").SetAsBytes(reinterpret_cast<const uint8_t*>("ab"), 2);
  F("W").SetValue(TKivPlatformVariant::Null());
  // A default-constructed variant leaves the currency field NULL, just as the explicit Null
  // variant does for W.
  F("C").SetValue(TKivPlatformVariant());
  ds.Post();
  EXPECT_EQ(F("F").Value(), TKivPlatformVariant(7.0));
  EXPECT_EQ(F("S").Value(), TKivPlatformVariant(std::string("2,5")));
  EXPECT_EQ(F("I").Value(), TKivPlatformVariant(int32_t{41}));
  EXPECT_EQ(F("B").Value(), TKivPlatformVariant(true));
  EXPECT_EQ(F("BY").Value(), TKivPlatformVariant(std::vector<uint8_t>{'a', 'b', 0, 0}));
  EXPECT_EQ(F("W").Value(), TKivPlatformVariant::Null());
  EXPECT_TRUE(F("C").IsNull());
}

// The memo still reports IsNull. Any text read or write, and AssignToField as well, raises the
// same plain error.
TEST_F(TypedFields, BlobFieldsAreRefused) {
  const std::string refused = "BLOB field 'M' cannot be read or written through a dataset field";
  EXPECT_TRUE(F("M").IsNull());
  EXPECT_EQ(PlainErrorOf([&] { F("M").SetAsString("text"); }), refused);
  EXPECT_EQ(PlainErrorOf([&] { F("M").AsString(); }), refused);
  TKivVariant memo(bftString);
  memo.SetAsString("text");
  EXPECT_EQ(PlainErrorOf([&] { AssignToField(&memo, F("M")); }), refused);
}

TEST_F(TypedFields, AssignToFieldByFieldType) {
  // A null source pointer raises native error 30359 rather than a plain dataset error.
  EXPECT_EQ(KivNativeErrorOf([&] { AssignToField(nullptr, F("F")); }), 30359);

  TKivVariant integer(bftSignedInt32);
  integer.SetAsInteger(42);
  AssignToField(&integer, F("F"));
  TKivVariant text(bftString);
  // With the comma separator in force, the currency field reads "12,5" as 12.5.
  text.SetAsString("12,5");  // a text goes through the field's own reading
  AssignToField(&text, F("C"));
  TKivVariant real(bftFloat);
  real.SetAsFloat(90.0);
  AssignToField(&real, F("S"));
  TKivVariant big(bftFloat);
  big.SetAsFloat(1e12);
  AssignToField(&big, F("L"));
  TKivVariant date(bftDate);
  date.SetAsDate(kDateDelta + 45000);
  AssignToField(&date, F("DT"));
  TKivVariant bytes;
  // Three bytes go into the 4-byte field, so one zero byte is added at the end.
  bytes.SetData("xyz", 3, bftBytes, true);
  AssignToField(&bytes, F("BY"));
  ds.Post();
  EXPECT_EQ(F("F").AsString(), "42");
  EXPECT_EQ(F("C").AsFloat(), 12.5);
  EXPECT_EQ(F("S").AsString(), "90");
  EXPECT_EQ(F("L").AsLargeInt(), 1000000000000LL);
  // The date variant sits at kDateDelta + 45000 and lands as datetime 45000.0, with no time of
  // day.
  EXPECT_EQ(F("DT").AsDateTime(), 45000.0);
  EXPECT_EQ(F("BY").Value(), TKivPlatformVariant(std::vector<uint8_t>{'x', 'y', 'z', 0}));

  ds.Edit();
  // The variant carries a float type but no value, so assigning it clears the string field to
  // NULL.
  TKivVariant null(bftFloat);
  AssignToField(&null, F("S"));
  ds.Post();
  EXPECT_TRUE(F("S").IsNull());
}

// --- the value bridge ------------------------------------------------------------------------

TEST(PlatformVariant, ToPlatformVariantByBaseType) {
  struct TCase {
    const char* name;
    std::function<void(TKivVariant&)> make;
    TKivPlatformVariant expect;
  };
  // Singles and currencies come out as doubles. A DATE comes out as a plain double with kDateDelta
  // taken off, while a DATETIME keeps the TKivPlatformDateTime kind. Null bytes give the default
  // variant, but null integer and null memo give Null().
  const TCase cases[] = {
      {"STRING", [](TKivVariant& v) { v.SetAsString("abc"); },
       TKivPlatformVariant(std::string("abc"))},
      {"WIDESTRING", [](TKivVariant& v) { v.SetAsWideString(u"\u0151"); },
       TKivPlatformVariant(std::u16string(u"\u0151"))},
      {"SIGNEDINT8", [](TKivVariant& v) { v.SetAsShortInt(-5); }, TKivPlatformVariant(int8_t{-5})},
      {"SIGNEDINT16", [](TKivVariant& v) { v.SetAsSmallInt(-300); },
       TKivPlatformVariant(int16_t{-300})},
      {"SIGNEDINT32", [](TKivVariant& v) { v.SetAsInteger(70000); },
       TKivPlatformVariant(int32_t{70000})},
      {"SIGNEDINT64", [](TKivVariant& v) { v.SetAsLargeInt(1LL << 40); },
       TKivPlatformVariant(int64_t{1LL << 40})},
      {"UNSIGNEDINT8", [](TKivVariant& v) { v.SetAsByte(200); }, TKivPlatformVariant(uint8_t{200})},
      {"UNSIGNEDINT16", [](TKivVariant& v) { v.SetAsWord(60000); },
       TKivPlatformVariant(uint16_t{60000})},
      {"UNSIGNEDINT32", [](TKivVariant& v) { v.SetAsCardinal(4000000000u); },
       TKivPlatformVariant(uint32_t{4000000000u})},
      {"SINGLE", [](TKivVariant& v) { v.SetAsSingle(0.5f); }, TKivPlatformVariant(0.5)},
      {"FLOAT", [](TKivVariant& v) { v.SetAsFloat(105.304); }, TKivPlatformVariant(105.304)},
      {"CURRENCY", [](TKivVariant& v) { v.SetAsCurrency(12.25); }, TKivPlatformVariant(12.25)},
      {"DATE", [](TKivVariant& v) { v.SetAsDate(kDateDelta + 2); }, TKivPlatformVariant(2.0)},
      {"DATETIME", [](TKivVariant& v) { v.SetAsDateTimeFloat(2.5); },
       TKivPlatformVariant(TKivPlatformDateTime{2.5})},
      {"LOGICAL", [](TKivVariant& v) { v.SetAsLogical(true); }, TKivPlatformVariant(true)},
      {"BYTES", [](TKivVariant& v) { v.SetData("\x01\x02", 2, bftBytes, true); },
       TKivPlatformVariant(std::vector<uint8_t>{1, 2})},
      {"NULL BYTES", [](TKivVariant& v) { v.Clear(bftBytes); }, TKivPlatformVariant()},
      {"NULL INTEGER", [](TKivVariant& v) { v.Clear(bftSignedInt32); },
       TKivPlatformVariant::Null()},
      {"NULL MEMO", [](TKivVariant& v) { v.Clear(bftMemo); }, TKivPlatformVariant::Null()},
  };
  for (const TCase& c : cases) {
    TKivVariant value;
    c.make(value);
    EXPECT_EQ(ToPlatformVariant(value), c.expect) << c.name;
  }
  // Memo, wide memo and var-bytes values that hold data raise native error 30114. The message
  // names the base type through BaseTypeName.
  for (uint8_t type : {bftMemo, bftWideMemo, bftVarBytes}) {
    TKivVariant value;
    value.SetData("ab", 2, type, true);
    std::string message;
    EXPECT_EQ(KivNativeErrorOf([&] { ToPlatformVariant(value); }, &message), 30114);
    EXPECT_NE(message.find("Unsupported Variant Type " + BaseTypeName(type)), std::string::npos)
        << message;
  }
}

TEST(PlatformVariant, FromPlatformVariantUsesTheTypedSetters) {
  // Untyped values take the variant's own type, and come back the same
  // (singles and currencies come back as doubles).
  struct TCase {
    TKivPlatformVariant in;
    uint8_t type;
    TKivPlatformVariant back;
  };
  // The middle column is the base type that FromPlatformVariant picks for an untyped value of each
  // platform kind.
  const TCase cases[] = {
      {TKivPlatformVariant(int16_t{-3}), bftSignedInt16, TKivPlatformVariant(int16_t{-3})},
      {TKivPlatformVariant(int32_t{-3}), bftSignedInt32, TKivPlatformVariant(int32_t{-3})},
      {TKivPlatformVariant(int64_t{-3}), bftSignedInt64, TKivPlatformVariant(int64_t{-3})},
      {TKivPlatformVariant(uint8_t{3}), bftUnsignedInt8, TKivPlatformVariant(uint8_t{3})},
      {TKivPlatformVariant(uint16_t{3}), bftUnsignedInt16, TKivPlatformVariant(uint16_t{3})},
      {TKivPlatformVariant(uint32_t{3}), bftUnsignedInt32, TKivPlatformVariant(uint32_t{3})},
      {TKivPlatformVariant(0.25f), bftSingle, TKivPlatformVariant(0.25)},
      {TKivPlatformVariant(0.25), bftFloat, TKivPlatformVariant(0.25)},
      {TKivPlatformVariant(TKivPlatformCurrency{0.25}), bftCurrency, TKivPlatformVariant(0.25)},
      {TKivPlatformVariant(TKivPlatformDateTime{3.5}), bftDateTime,
       TKivPlatformVariant(TKivPlatformDateTime{3.5})},
      {TKivPlatformVariant(true), bftLogical, TKivPlatformVariant(true)},
      {TKivPlatformVariant(std::string("3")), bftString, TKivPlatformVariant(std::string("3"))},
      {TKivPlatformVariant(std::u16string(u"3")), bftWideString,
       TKivPlatformVariant(std::u16string(u"3"))},
      {TKivPlatformVariant(std::vector<uint8_t>{3}), bftBytes,
       TKivPlatformVariant(std::vector<uint8_t>{3})},
  };
  for (const TCase& c : cases) {
    TKivVariant value;
    FromPlatformVariant(value, c.in);
    EXPECT_EQ(value.DataType(), c.type) << static_cast<int>(c.in.Kind());
    EXPECT_EQ(ToPlatformVariant(value), c.back) << static_cast<int>(c.in.Kind());
  }

  // A typed value converts into its own type; the null variant makes it NULL.
  TKivVariant real(bftFloat);
  // The int32 7 is converted into the existing float type instead of replacing it.
  FromPlatformVariant(real, TKivPlatformVariant(int32_t{7}));
  EXPECT_EQ(real.DataType(), bftFloat);
  EXPECT_EQ(real.AsFloat(), 7.0);
  FromPlatformVariant(real, TKivPlatformVariant::Null());
  EXPECT_TRUE(real.IsNull());
  EXPECT_EQ(real.DataType(), bftFloat);

  std::string message;
  // Both the default variant and an int8 are refused with 30113. The message carries the variant's
  // kind number: 0 for the default one, 2 for the int8.
  EXPECT_EQ(KivNativeErrorOf([&] { FromPlatformVariant(real, TKivPlatformVariant()); }, &message),
            30113);
  EXPECT_NE(message.find("Unsupported Variant Type 0"), std::string::npos) << message;
  EXPECT_EQ(KivNativeErrorOf([&] { FromPlatformVariant(real, TKivPlatformVariant(int8_t{1})); },
                             &message),
            30113);
  EXPECT_NE(message.find("Unsupported Variant Type 2"), std::string::npos) << message;
}

}  // namespace
