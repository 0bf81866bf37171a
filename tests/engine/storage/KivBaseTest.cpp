/*
 * Unit tests for the storage base layer. They cover record layouts computed from field
 * definitions, the null-flag bits at the head of each record, and reading and writing field values
 * in raw record buffers. They also cover the definition collections (fields, indexes, constraints,
 * sequences), sequence numbering, and how default and autoincrement values are filled in. Most
 * tests build a definition list, lay it out with ComputeLayout or AssignFieldDefs, then pass a
 * buffer from NewRecord to SetFieldData and GetFieldData. Failures are checked through RaisedBy as
 * a native code plus message, and the fixture checks engine memory after every test.
 */
#include "storage/KivBase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/KivExcept.h"
#include "base/KivMemoryManager.h"

namespace {

// What one thrown engine exception carried. A default-built value (native 0, empty message) means
// nothing was thrown, so a test expecting a code fails by showing 0.
struct Raised {
  int32_t native = 0;
  std::string message;
};

// Runs fn and catches only EKivException, returning its NativeError and what() text. Any other
// exception passes through to the test. When fn returns normally the result is the empty Raised.
Raised RaisedBy(auto&& fn) {
  try {
    fn();
  } catch (const EKivException& e) {
    return {e.NativeError(), e.what()};
  }
  return {};
}

// Every test checks that the engine memory it took is given back.
class KivBaseTest : public ::testing::Test {
 protected:
  // The engine memory count is taken before the test body, so TearDown compares only what the test
  // itself allocated.
  void SetUp() override { baseline_ = TKivMemoryManager::Instance().BytesInUse(); }
  void TearDown() override {
    EXPECT_EQ(TKivMemoryManager::Instance().BytesInUse(), baseline_) << "engine memory leaked";
  }
  uint64_t baseline_ = 0;
};

// The tool's table, declared as its dataset declares it.
void AddGcdFields(TKivFieldDefs& defs) {
  // Declaration order fixes field numbers 0 to 9, which the tests below use directly: ID 0, SOR 1,
  // PSZ 2, HZ 3 to TF 6, KOD 7, AP 8, SORREND 9.
  defs.AddDatasetField("ID", ftAutoInc, 0);
  defs.AddDatasetField("SOR", ftString, 255);
  defs.AddDatasetField("PSZ", ftString, 20);
  for (const char* name : {"HZ", "ZI", "TV", "TF"}) defs.AddDatasetField(name, ftFloat, 0);
  for (const char* name : {"KOD", "AP", "SORREND"}) defs.AddDatasetField(name, ftInteger, 0);
  // Offsets, data sizes and RecordSize are only valid after this call; the FieldAccessFailures
  // test shows what an unlaid list does.
  defs.ComputeLayout();
}

// A record buffer laid out by `defs`, every field NULL (as a cursor starts one).
std::vector<uint8_t> NewRecord(const TKivFieldDefs& defs) {
  // Data bytes are filled with 0xCD rather than zero, so a read of an unwritten slot or a missing
  // terminator shows up instead of passing as an empty string.
  std::vector<uint8_t> record(static_cast<size_t>(defs.RecordSize()), 0xCD);
  // Every bit of the leading flag bytes set means every field is NULL. NullFlagsSize gives one
  // byte per 8 fields; for the 10 GCD fields that is 2 bytes.
  std::memset(record.data(), 0xFF, static_cast<size_t>(NullFlagsSize(defs.Count())));
  return record;
}

// Reads a text field into a buffer one byte longer than its slot, pre-filled with '#'. It returns
// the empty string when GetFieldData reports NULL, so an empty result alone cannot tell NULL from
// empty; present reports which.
std::string ReadText(const TKivFieldDefs& defs, int32_t fieldNo, const uint8_t* record,
                     bool* present = nullptr) {
  std::vector<char> out(static_cast<size_t>(defs.GetFieldDef(fieldNo)->DataSize()) + 1, '#');
  const bool got = GetFieldData(fieldNo, defs, out.data(), record);
  if (present) *present = got;
  return got ? std::string(out.data()) : std::string();
}

// EXPECT_TRUE rather than ASSERT, so a NULL field records a failure and the function still returns
// 0.
int32_t ReadInt32(const TKivFieldDefs& defs, int32_t fieldNo, const uint8_t* record) {
  int32_t v = 0;
  EXPECT_TRUE(GetFieldData(fieldNo, defs, &v, record));
  return v;
}

TEST_F(KivBaseTest, GcdLayout) {
  TKivFieldDefs defs;
  AddGcdFields(defs);
  struct Expected {
    const char* name;
    uint8_t fieldType, dataType;
    int32_t dataSize, offset;
  };
  // Worked layout: 10 fields need 2 flag bytes, so ID starts at 2. Text slots take their size plus
  // one terminator byte, so SOR takes 256 (2+4=6, 6+256=262) and PSZ takes 21 (262+21=283). The
  // four doubles take 8 each (283 to 315), and the three integers 4 each (315 to 327).
  const Expected kFields[] = {
      {"ID", aftAutoInc, bftSignedInt32, 4, 2},   {"SOR", aftVarchar, bftString, 256, 6},
      {"PSZ", aftVarchar, bftString, 21, 262},    {"HZ", aftDouble, bftFloat, 8, 283},
      {"ZI", aftDouble, bftFloat, 8, 291},        {"TV", aftDouble, bftFloat, 8, 299},
      {"TF", aftDouble, bftFloat, 8, 307},        {"KOD", aftInteger, bftSignedInt32, 4, 315},
      {"AP", aftInteger, bftSignedInt32, 4, 319}, {"SORREND", aftInteger, bftSignedInt32, 4, 323},
  };
  ASSERT_EQ(defs.Count(), 10);
  for (int32_t i = 0; i < 10; ++i) {
    const TKivFieldDef& f = *defs.GetFieldDef(i);
    SCOPED_TRACE(kFields[i].name);
    EXPECT_EQ(f.Name, kFields[i].name);
    EXPECT_EQ(f.FieldType(), kFields[i].fieldType);
    EXPECT_EQ(f.DataType(), kFields[i].dataType);
    EXPECT_EQ(f.DataSize(), kFields[i].dataSize);
    EXPECT_EQ(f.Offset(), kFields[i].offset);
  }
  // 327 is the end of SORREND, 323 + 4; there is no padding after the last field.
  EXPECT_EQ(defs.RecordSize(), 327);
  // The cursor buffer is pinned at 7 bytes more than the record.
  EXPECT_EQ(defs.RecordSize() + kCursorBufferExtra, 334);
  EXPECT_TRUE(defs.HasVariableFields());
  EXPECT_TRUE(defs.HasAutoincFields());
  EXPECT_FALSE(defs.HasDefaultValues());

  // An empty list still lays out without error, and gets no flag bytes at all.
  TKivFieldDefs empty;
  empty.ComputeLayout();
  EXPECT_EQ(empty.RecordSize(), 0);
}

TEST_F(KivBaseTest, NullFlagBytesAndBits) {
  // 8 fields fit one flag byte, the 9th needs a second.
  for (int32_t n : {8, 9}) {
    TKivFieldDefs defs;
    for (int32_t i = 0; i < n; ++i) defs.AddFieldDef("F" + std::to_string(i), aftSmallInt, 0);
    defs.ComputeLayout();
    // Each small integer takes 2 bytes after the flags: 1 + 2*8 = 17 for n = 8, 2 + 2*9 = 20 for n
    // = 9.
    const int32_t flags = n == 8 ? 1 : 2;
    EXPECT_EQ(defs.GetFieldDef(0)->Offset(), flags) << n;
    EXPECT_EQ(defs.RecordSize(), flags + 2 * n) << n;
    EXPECT_FALSE(defs.HasVariableFields());
  }
  // Field i is bit (i mod 8) of byte i / 8, least significant first; setting
  // or clearing one flag touches no other.
  for (int32_t field = 0; field < 16; ++field) {
    // Two bytes cover fields 0 to 15, so field / 8 picks the byte and 1 - field / 8 is always the
    // other one.
    uint8_t flags[2] = {0, 0};
    SetNullFlag(true, field, flags);
    EXPECT_EQ(flags[field / 8], 1 << (field % 8)) << field;
    EXPECT_EQ(flags[1 - field / 8], 0) << field;
    for (int32_t other = 0; other < 16; ++other)
      EXPECT_EQ(IsNullFlagSet(other, flags), other == field) << field << " " << other;
    // The reverse check starts from all bits set, so clearing one flag must leave the other 15
    // bits at 1.
    uint8_t all[2] = {0xFF, 0xFF};
    SetNullFlag(false, field, all);
    EXPECT_EQ(all[field / 8], static_cast<uint8_t>(~(1 << (field % 8)))) << field;
    EXPECT_EQ(all[1 - field / 8], 0xFF) << field;
  }
}

TEST_F(KivBaseTest, DataSizeByFieldType) {
  struct Case {
    uint8_t fieldType, dataType;
    int32_t dataSize;  // for a declared size of 10
  };
  // The data type codes are pinned exactly. For text the data size is the declared size plus a
  // terminator: 10 + 1 = 11 bytes for narrow text, and (10 + 1) * 2 = 22 for wide text. Fixed
  // types ignore the declared 10, and byte types (Bytes, VarBytes) keep it as is. BLOB and memo
  // kinds all take 8 bytes in the record.
  const Case kCases[] = {
      {aftChar, 1, 11},
      {aftVarchar, 3, 11},
      {aftWideChar, 2, 22},
      {aftWideVarchar, 4, 22},
      {aftShortInt, 5, 1},
      {aftSmallInt, 6, 2},
      {aftInteger, 7, 4},
      {aftLargeInt, 8, 8},
      {aftByte, 9, 1},
      {aftWord, 10, 2},
      {aftCardinal, 11, 4},
      {aftAutoInc, 7, 4},
      {aftAutoIncShortInt, 5, 1},
      {aftAutoIncSmallInt, 6, 2},
      {aftAutoIncInteger, 7, 4},
      {aftAutoIncLargeInt, 8, 8},
      {aftAutoIncByte, 9, 1},
      {aftAutoIncWord, 10, 2},
      {aftAutoIncCardinal, 11, 4},
      {aftSingle, 12, 4},
      {aftDouble, 13, 8},
      {aftExtended, 14, 10},
      {aftBoolean, 21, 2},
      {aftCurrency, 22, 8},
      {aftDate, 15, 4},
      {aftTime, 16, 4},
      {aftDateTime, 17, 8},
      {aftTimeStamp, 17, 8},
      {aftBytes, 23, 10},
      {aftVarBytes, 24, 10},
      {aftBlob, 18, 8},
      {aftGraphic, 18, 8},
      {aftMemo, 19, 8},
      {aftFormattedMemo, 19, 8},
      {aftWideMemo, 20, 8},
  };
  // Size() keeps the declared 10 for every type, even where DataSize ignores it.
  for (const Case& c : kCases) {
    TKivFieldDef f;
    f.SetFieldType(c.fieldType, 10);
    EXPECT_EQ(f.DataType(), c.dataType) << int(c.fieldType);
    EXPECT_EQ(f.DataSize(), c.dataSize) << int(c.fieldType);
    EXPECT_EQ(f.Size(), 10);
  }
  // A text of size 0 still has room for its terminator.
  EXPECT_EQ(FieldDataSize(bftString, 0), 1);
  // A wide terminator is two bytes, hence 2 rather than 1.
  EXPECT_EQ(FieldDataSize(bftWideString, 0), 2);

  // Codes 0, 25 and 255 lie outside the table above, and each must raise the same code and text
  // rather than return a size.
  for (uint8_t unknown : {0, 25, 255}) {
    Raised r = RaisedBy([&] { FieldDataSize(unknown, 1); });
    EXPECT_EQ(r.native, 30050);
    EXPECT_NE(r.message.find("Unknown DataType: 'Unknown'"), std::string::npos) << r.message;
  }
  // An unknown field type fails before anything changes.
  TKivFieldDef f;
  // A valid type is set first so the failed calls below have a prior state to preserve: varchar of
  // size 20 with data size 21.
  f.SetFieldType(aftVarchar, 20);
  for (uint8_t unknown : {0, 36}) {
    Raised r = RaisedBy([&] { f.SetFieldType(unknown, 5); });
    EXPECT_EQ(r.native, 30007);
    EXPECT_NE(r.message.find("Unsuported data type 'Unknown'"), std::string::npos) << r.message;
  }
  // SetFieldType rejects the type before writing anything, so type, size and data size stay as set
  // above.
  EXPECT_EQ(f.FieldType(), aftVarchar);
  EXPECT_EQ(f.Size(), 20);
  EXPECT_EQ(f.DataSize(), 21);

  TKivFieldDefs defs;
  // A dataset field type with no mapping raises, and the collection must not keep a half-added
  // entry.
  EXPECT_EQ(RaisedBy([&] { defs.AddDatasetField("X", ftBCD, 0); }).native, 30289);
  EXPECT_EQ(defs.Count(), 0);
}

TEST_F(KivBaseTest, TextValuesOnGcd) {
  TKivFieldDefs defs;
  AddGcdFields(defs);
  std::vector<uint8_t> record = NewRecord(defs);
  // Field numbers of SOR, PSZ and HZ in the GCD layout.
  const int32_t kSor = 1, kPsz = 2, kHz = 3;

  const double hz = 123.4556;
  // HZ is written first so that its value can later show whether the PSZ writes ran past PSZ's
  // slot.
  SetFieldData(kHz, defs, &hz, record.data());

  bool present = true;
  // An empty string is stored as NULL, not as a zero-length value: the flag bit is set and
  // GetFieldData reports false.
  SetFieldData(kPsz, defs, "", record.data());  // empty text is NULL
  EXPECT_EQ(ReadText(defs, kPsz, record.data(), &present), "");
  EXPECT_FALSE(present);
  EXPECT_TRUE(IsNullFlagSet(kPsz, record.data()));

  struct Case {
    int32_t field;
    std::string written, read;
  };
  // Over-long text is cut to the declared size, one byte less than the slot. SOR takes 300
  // characters and keeps 255; PSZ takes 22 and keeps 20. Text of exactly the declared size is kept
  // whole.
  const Case kCases[] = {
      {kSor, std::string(300, 'a'), std::string(255, 'a')},  // cut to the slot
      {kSor, std::string(255, 'b'), std::string(255, 'b')},
      {kPsz, "P1", "P1"},
      {kPsz, std::string(20, 'c'), std::string(20, 'c')},
      {kPsz, std::string(21, 'd') + "e", std::string(20, 'd')},
  };
  for (const Case& c : kCases) {
    // Each write also clears the NULL flag that the empty-string write set, as the present check
    // confirms.
    SetFieldData(c.field, defs, c.written.c_str(), record.data());
    EXPECT_EQ(ReadText(defs, c.field, record.data(), &present), c.read) << c.written.size();
    EXPECT_TRUE(present);
  }
  // Cutting PSZ at its slot end left HZ, the next field, alone.
  double hzBack = 0;
  // HZ lies at 283, the byte right after PSZ's 21-byte slot at 262, so an intact value means the
  // 22-character write stopped inside the slot.
  EXPECT_TRUE(GetFieldData(kHz, defs, &hzBack, record.data()));
  EXPECT_EQ(hzBack, hz);

  // A null source makes the field NULL; a null destination only answers.
  SetFieldData(kSor, defs, nullptr, record.data());
  // With a null destination GetFieldData copies nothing and only returns whether the field holds a
  // value.
  EXPECT_FALSE(GetFieldData(kSor, defs, nullptr, record.data()));
  EXPECT_TRUE(GetFieldData(kHz, defs, nullptr, record.data()));
  // Fields never written are still NULL.
  int32_t kod = 0;
  // Field 7 is KOD, which no write in this test touched, so its flag from NewRecord is still set.
  EXPECT_FALSE(GetFieldData(7, defs, &kod, record.data()));
}

TEST_F(KivBaseTest, StringOfSizeZeroHoldsOnlyNull) {
  TKivFieldDefs defs;
  // A varchar of declared size 0 gets a one-byte slot, room only for the terminator.
  defs.AddFieldDef("E", aftVarchar, 0);
  defs.AddFieldDef("N", aftShortInt, 0);
  defs.ComputeLayout();
  ASSERT_EQ(defs.GetFieldDef(0)->DataSize(), 1);
  std::vector<uint8_t> record = NewRecord(defs);
  const int8_t n = 42;
  // N sits right after E's single byte; writing it first lets the end of the test show whether any
  // write to E ran over.
  SetFieldData(1, defs, &n, record.data());
  for (const char* text : {"", "x", "longer"}) {
    // Any text, even non-empty, fits zero characters here, so the field stays NULL and its byte
    // holds only the terminator.
    SetFieldData(0, defs, text, record.data());
    EXPECT_TRUE(IsNullFlagSet(0, record.data())) << text;
    EXPECT_EQ(record[static_cast<size_t>(defs.GetFieldDef(0)->Offset())], 0) << text;
  }
  int8_t back = 0;
  EXPECT_TRUE(GetFieldData(1, defs, &back, record.data()));
  EXPECT_EQ(back, 42);
}

TEST_F(KivBaseTest, WideTextIsCutAndReadInPlace) {
  TKivFieldDefs defs;
  defs.AddFieldDef("B", aftByte, 0);  // puts the wide slot at an odd offset
  // Declared size 3 gives (3 + 1) * 2 = 8 bytes: three wide characters and a wide terminator.
  defs.AddFieldDef("W", aftWideVarchar, 3);
  defs.AddFieldDef("M", aftWideMemo, 0);
  defs.ComputeLayout();
  std::vector<uint8_t> record = NewRecord(defs);
  // The six-character source is longer than the slot holds, so only its first three code units are
  // kept.
  const std::u16string text = u"\u0151bcdef";
  SetFieldData(1, defs, text.c_str(), record.data());
  const uint8_t* at = nullptr;
  // For wide text, GetFieldData writes into the destination a pointer to the slot inside the
  // record, not a copy of the characters.
  ASSERT_TRUE(GetFieldData(1, defs, &at, record.data()));
  EXPECT_EQ(at, record.data() + defs.GetFieldDef(1)->Offset());
  std::u16string back(4, u'#');
  // The 8 bytes copied cover three characters and the terminator, so the comparison also checks
  // that the terminator was written.
  std::memcpy(back.data(), at, 8);
  EXPECT_EQ(back, std::u16string(u"\u0151bc") + u'\0');

  // An empty wide string, like an empty narrow one, makes the field NULL.
  SetFieldData(1, defs, u"", record.data());
  EXPECT_TRUE(IsNullFlagSet(1, record.data()));

  // BLOB-family fields answer without touching the destination.
  const uint8_t ref[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The 8 bytes fill the wide memo's 8-byte slot.
  SetFieldData(2, defs, ref, record.data());
  const uint8_t* untouched = nullptr;
  EXPECT_TRUE(GetFieldData(2, defs, &untouched, record.data()));
  EXPECT_EQ(untouched, nullptr);
}

TEST_F(KivBaseTest, FieldAccessFailures) {
  TKivFieldDefs defs;
  AddGcdFields(defs);
  std::vector<uint8_t> record = NewRecord(defs);
  int32_t v = 0;
  // Valid numbers are 0 to Count - 1, so 10 is one past the end of the 10 GCD fields. The message
  // names both the number and the count.
  Raised r = RaisedBy([&] { GetFieldData(10, defs, &v, record.data()); });
  EXPECT_EQ(r.native, 10000);
  EXPECT_NE(r.message.find("Invalid field number - FieldNo = 10, FieldCount = 10"),
            std::string::npos)
      << r.message;
  EXPECT_EQ(RaisedBy([&] { GetFieldData(-1, defs, &v, record.data()); }).native, 10000);
  // Writes use their own code for a bad number, and check it even when the source is null, the
  // case that would otherwise only set the NULL flag.
  EXPECT_EQ(RaisedBy([&] { SetFieldData(10, defs, &v, record.data()); }).native, 10004);
  EXPECT_EQ(RaisedBy([&] { SetFieldData(10, defs, nullptr, record.data()); }).native, 10004);

  // A text slot without its terminator is not read past its end.
  SetFieldData(2, defs, "x", record.data());
  // Overwrites PSZ's whole 21-byte slot at 262 with 'z', leaving no terminator; the message
  // reports that offset and size.
  std::memset(record.data() + defs.GetFieldDef(2)->Offset(), 'z', 21);
  char out[32];
  // out has 32 bytes, room for the slot, so the failure comes from the read refusing the
  // unterminated slot, not from the destination.
  r = RaisedBy([&] { GetFieldData(2, defs, out, record.data()); });
  EXPECT_EQ(r.native, 10733);
  EXPECT_NE(r.message.find(
                "Error getting field data - FieldNo = 2, MemoryOffset = 262, MemoryDataSize = 21"),
            std::string::npos)
      << r.message;

  // A field list whose layout was never computed places no slot.
  TKivFieldDefs unplaced;
  // No ComputeLayout call follows, so the fields have no offsets.
  unplaced.AddFieldDef("I", aftInteger, 0);
  unplaced.AddFieldDef("S", aftVarchar, 5);
  uint8_t buffer[16] = {};
  struct Case {
    bool write;
    int32_t field, native;
  };
  // Reading and writing the integer and the text field each raise their own code; the table pins
  // all four.
  const Case kCases[] = {{false, 0, 10002}, {false, 1, 10733}, {true, 0, 10732}, {true, 1, 10734}};
  for (const Case& c : kCases) {
    Raised got = RaisedBy([&] {
      if (c.write) {
        SetFieldData(c.field, unplaced, "abc", buffer);
      } else {
        GetFieldData(c.field, unplaced, out, buffer);
      }
    });
    EXPECT_EQ(got.native, c.native) << c.write << c.field;
  }
}

TEST_F(KivBaseTest, CollectionNamesOrderAndCopies) {
  TKivFieldDefs defs;
  // AddFieldDef returns the new entry by reference, so attributes can be set on it at once.
  defs.AddFieldDef("Alpha", aftInteger, 0).ObjectID = 7;
  defs.AddFieldDef("\xE1rv\xEDz", aftVarchar, 4);  // "árvíz" in the code page
  defs.AddFieldDef("Gamma", aftDouble, 0);
  // Name lookup ignores case and matches whole names only, so "ALPHA" finds index 0 and "Alph"
  // finds nothing.
  EXPECT_EQ(defs.IndexOfName("ALPHA"), 0);
  // Case folding also covers the accented letters of the code page in use, as this lookup of the
  // upper-case name shows.
  EXPECT_EQ(defs.IndexOfName("\xC1RV\xCDZ"), 1);  // "ÁRVÍZ"
  EXPECT_EQ(defs.IndexOfName("Alph"), -1);
  EXPECT_EQ(defs.FindByName("gamma"), defs.GetFieldDef(2));
  EXPECT_EQ(defs.FindByName("delta"), nullptr);
  EXPECT_EQ(defs.IndexOfObjectID(7), 0);
  EXPECT_EQ(defs.FindByObjectID(8), nullptr);

  // Builds a string from the first byte of each name, to show the order of the collection.
  auto names = [](const TKivMetaObjectDefs& c) {
    std::string s;
    for (int32_t i = 0; i < c.Count(); ++i) s += c.Get(i)->Name.substr(0, 1);
    return s;
  };
  // Move takes the entry out of position 0 and puts it at 2: order A, á, G becomes á, G, A.
  // Move(2, 0) then restores A, á, G.
  defs.Move(0, 2);
  EXPECT_EQ(names(defs), "\xE1GA");
  defs.Move(2, 0);
  auto inserted = std::make_unique<TKivFieldDef>();
  inserted->Name = "Beta";
  // Insert shifts later entries up, giving A B á G. Delete(2) then removes á, and Replace swaps
  // entry 0 in place, leaving Z B G.
  defs.Insert(1, std::move(inserted));
  EXPECT_EQ(names(defs), "AB\xE1G");
  defs.Delete(2);
  auto replacement = std::make_unique<TKivFieldDef>();
  replacement->Name = "Zeta";
  defs.Replace(0, std::move(replacement));
  EXPECT_EQ(names(defs), "ZBG");

  // Assign copies every attribute, the default value deeply.
  TKivFieldDefs source;
  TKivFieldDef& a = source.AddFieldDef("A", aftInteger, 0);
  a.DefaultValue.SetAsInteger(5);
  a.SequenceID = 3;
  a.AutoincMaxValue = 99;
  source.AddFieldDef("B", aftVarchar, 8);
  // After layout, B starts after the 1 flag byte and A's 4 bytes at offset 5, and its data size is
  // 8 + 1 = 9; the copy must carry these.
  source.ComputeLayout();
  TKivFieldDefs copy;
  copy.Assign(source);
  // Changed after Assign: the copy still shows 5, so the default value was copied rather than
  // shared.
  a.DefaultValue.SetAsInteger(6);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.GetFieldDef(0)->DefaultValue.AsInteger(), 5);
  EXPECT_EQ(copy.GetFieldDef(0)->SequenceID, 3);
  EXPECT_EQ(copy.GetFieldDef(0)->AutoincMaxValue, 99);
  EXPECT_EQ(copy.GetFieldDef(1)->Offset(), 5);
  EXPECT_EQ(copy.GetFieldDef(1)->DataSize(), 9);
  EXPECT_TRUE(copy.HasDefaultValues());
  EXPECT_TRUE(copy.HasVariableFields());

  // Assigning again over a longer collection reuses its entries: nothing of
  // what they held survives, and the summaries follow the new content.
  copy.AddFieldDef("C", aftVarchar, 3);
  TKivFieldDefs plain;
  plain.AddFieldDef("N", aftInteger, 0);
  copy.Assign(plain);
  ASSERT_EQ(copy.Count(), 1);
  const TKivFieldDef& n = *copy.GetFieldDef(0);
  EXPECT_EQ(n.Name, "N");
  EXPECT_EQ(n.FieldType(), aftInteger);
  EXPECT_TRUE(n.DefaultValue.IsNull());
  // SequenceID and AutoincMaxValue go back to their defaults (-1 and INT64_MAX), not the 3 and 99
  // of the reused entry.
  EXPECT_EQ(n.SequenceID, -1);
  EXPECT_EQ(n.AutoincMaxValue, INT64_MAX);
  EXPECT_FALSE(copy.HasDefaultValues());
  EXPECT_FALSE(copy.HasVariableFields());
}

TEST_F(KivBaseTest, AssignRefusesNamesDifferingOnlyInCase) {
  TKivFieldDefs source;
  source.AddFieldDef("Id", aftInteger, 0);
  source.AddFieldDef("SOR", aftVarchar, 5);
  // "sor" equals "SOR" under the case-insensitive rule that name lookup uses.
  source.AddFieldDef("sor", aftVarchar, 5);
  TKivFieldDefs target;
  target.AddFieldDef("old", aftInteger, 0);
  // Assign clears the target first and copies entry by entry, failing at the third.
  Raised r = RaisedBy([&] { target.Assign(source); });
  EXPECT_EQ(r.native, 10424);
  EXPECT_NE(r.message.find("Duplicate field name sor"), std::string::npos) << r.message;
  // The copies made before the duplicate stay; the old content is gone.
  ASSERT_EQ(target.Count(), 2);
  // Entries are reached here through Get, the accessor that the collection base offers.
  EXPECT_EQ(target.Get(0)->Name, "Id");
  EXPECT_EQ(target.Get(1)->Name, "SOR");

  // The same rule and text hold for every kind of collection.
  TKivIndexDefs indexes;
  // InternalAddCreated returns a reference to the new entry, so it can be named in place.
  indexes.InternalAddCreated().Name = "IX";
  indexes.InternalAddCreated().Name = "ix";
  TKivIndexDefs indexCopy;
  EXPECT_EQ(RaisedBy([&] { indexCopy.Assign(indexes); }).native, 10424);
  // Unnamed definitions (not yet named by the table core) are not duplicates.
  TKivConstraintDefs unnamed;
  // Two constraints never named have the same empty name, yet Assign copies both without raising.
  unnamed.Add(std::make_unique<TKivConstraintDefNotNull>());
  unnamed.Add(std::make_unique<TKivConstraintDefNotNull>());
  TKivConstraintDefs unnamedCopy;
  unnamedCopy.Assign(unnamed);
  EXPECT_EQ(unnamedCopy.Count(), 2);
}

TEST_F(KivBaseTest, InternalAddCreatedNeedsAKind) {
  TKivMetaObjectDefs base;
  // The base collection cannot create an entry and raises naming its own class; the constraint
  // collection does the same with its name.
  Raised r = RaisedBy([&] { base.InternalAddCreated(); });
  EXPECT_EQ(r.native, 30339);
  EXPECT_NE(r.message.find("The method 'InternalAddCreated' not overrided in class "
                           "'TKivMetaObjectDefs'"),
            std::string::npos)
      << r.message;
  TKivConstraintDefs constraints;
  r = RaisedBy([&] { constraints.InternalAddCreated(); });
  EXPECT_EQ(r.native, 30339);
  EXPECT_NE(r.message.find("'TKivConstraintDefs'"), std::string::npos) << r.message;

  // The kinds that have one create it with its defaults.
  TKivFieldDefs fields;
  TKivFieldDef& f = fields.InternalAddCreated();
  // Defaults of a new field entry: ObjectID and SequenceID -1, a NULL default value, a positive
  // BLOB block size, and autoincrement step 1 up to INT64_MAX without cycling.
  EXPECT_EQ(f.ObjectID, -1);
  EXPECT_EQ(f.SequenceID, -1);
  EXPECT_TRUE(f.DefaultValue.IsNull());
  EXPECT_GT(f.BlobBlockSize, 0);
  EXPECT_EQ(f.AutoincIncrement, 1);
  EXPECT_EQ(f.AutoincMaxValue, INT64_MAX);
  EXPECT_FALSE(f.AutoincCycled);
  TKivSequenceDefs sequences;
  TKivSequenceDef& s = sequences.InternalAddCreated();
  // A new sequence counts from 0 by 1 up to 4294967295 and cycles by default.
  EXPECT_EQ(s.DataType, 11);
  EXPECT_EQ(s.MinValue, 0);
  EXPECT_EQ(s.MaxValue, 4294967295LL);
  EXPECT_EQ(s.CurrentValue, 0);
  EXPECT_EQ(s.Increment, 1);
  EXPECT_TRUE(s.Cycled);
  TKivIndexDefs indexes;
  EXPECT_EQ(indexes.InternalAddCreated().RootPage, -1);
}

TEST_F(KivBaseTest, ConstraintKindsAndFlags) {
  const uint8_t kKinds[] = {ckPrimary, ckForeignKey, ckUnique,
                            ckNotNull, ckCheck,      ckForeignKeyAction};
  TKivConstraintDefs source;
  for (uint8_t kind : kKinds) {
    // CreateOfKind maps a kind code to a new object of the matching class.
    std::unique_ptr<TKivConstraintDef> def = TKivConstraintDef::CreateOfKind(kind);
    EXPECT_EQ(def->Kind(), kind);
    def->Name = "C" + std::to_string(kind);
    source.Add(std::move(def));
  }
  // The primary-key entry also casts to the unique class, and the foreign-key entry to the
  // foreign-key-action class.
  EXPECT_NE(dynamic_cast<TKivConstraintDefUnique*>(source.GetConstraintDef(0)), nullptr);
  EXPECT_NE(dynamic_cast<TKivConstraintDefForeignKeyAction*>(source.GetConstraintDef(1)), nullptr);
  EXPECT_TRUE(source.HasForeignKeys());
  EXPECT_TRUE(source.HasForeignKeyActions());
  // Lookup by name ignores case here as well; the names were built from the kind codes in the loop
  // above.
  auto* check = static_cast<TKivConstraintDefCheck*>(source.FindByName("c4"));
  check->FieldName = "KOD";
  check->MinValue.SetAsInteger(-2);
  auto* unique = static_cast<TKivConstraintDefUnique*>(source.FindByName("C2"));
  unique->IndexName = "UX";
  unique->Columns = {"A", "B"};

  // Assign builds, per entry, the class of its kind with its attributes.
  TKivConstraintDefs copy;
  // Assign builds each copy by its kind, so the checks below find the derived class with its own
  // fields, not a base copy.
  copy.Assign(source);
  ASSERT_EQ(copy.Count(), 6);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(copy.GetConstraintDef(i)->Kind(), kKinds[i]);
  auto* checkCopy = dynamic_cast<TKivConstraintDefCheck*>(copy.GetConstraintDef(4));
  ASSERT_NE(checkCopy, nullptr);
  // Changed after Assign: the copy keeps -2, so values are copied rather than shared.
  check->MinValue.SetAsInteger(9);
  EXPECT_EQ(checkCopy->FieldName, "KOD");
  EXPECT_EQ(checkCopy->MinValue.AsInteger(), -2);
  EXPECT_TRUE(checkCopy->MaxValue.IsNull());
  auto* uniqueCopy = dynamic_cast<TKivConstraintDefUnique*>(copy.GetConstraintDef(2));
  ASSERT_NE(uniqueCopy, nullptr);
  EXPECT_EQ(uniqueCopy->IndexName, "UX");
  EXPECT_EQ(uniqueCopy->Columns, (std::vector<std::string>{"A", "B"}));
  EXPECT_NE(dynamic_cast<TKivConstraintDefPrimary*>(copy.GetConstraintDef(0)), nullptr);

  // The flags follow removals.
  copy.Delete(1);  // the foreign key
  EXPECT_FALSE(copy.HasForeignKeys());
  EXPECT_TRUE(copy.HasForeignKeyActions());
  copy.Clear();
  EXPECT_FALSE(copy.HasForeignKeyActions());

  // Unknown kinds: 30316 when a code is read, 30035 when an entry is copied.
  Raised r = RaisedBy([] { TKivConstraintDef::CreateOfKind(6); });
  EXPECT_EQ(r.native, 30316);
  EXPECT_NE(r.message.find("Unknown Constraint Type: '6'"), std::string::npos) << r.message;
  TKivConstraintDefs odd;
  odd.Add(std::make_unique<TKivConstraintDefNotNull>());
  // A plain constraint of kind 9 has no class to be built from when it is copied.
  odd.Add(std::make_unique<TKivConstraintDef>(uint8_t{9}));
  // Assign fails at the second entry, after copying the first, so the target ends up with one
  // entry.
  r = RaisedBy([&] { copy.Assign(odd); });
  EXPECT_EQ(r.native, 30035);
  EXPECT_NE(r.message.find("Not implemented yet"), std::string::npos);
  EXPECT_EQ(copy.Count(), 1);
}

TEST_F(KivBaseTest, IndexDefinitions) {
  TKivIndexDefs defs;
  TKivIndexDef& plain = defs.InternalAddCreated();
  plain.Name = "BYNAME";
  TKivIndexDef& primary = defs.InternalAddCreated();
  primary.Name = "PK";
  primary.Primary = true;
  primary.RootPage = 12;
  // Growing to 3 columns creates default columns; writing column 1 and then shrinking to 2 keeps
  // columns 0 and 1.
  primary.SetColumnCount(3);
  primary.Column(1) = {"SORREND", true, true};
  primary.SetColumnCount(2);  // drops the third
  // FindPrimary returns the entry whose Primary flag is set, here the second one.
  EXPECT_EQ(defs.FindPrimary(), &primary);
  EXPECT_EQ(defs.FindByName("pk"), &primary);

  TKivIndexDefs copy;
  copy.Assign(defs);
  TKivIndexDef* pk = copy.GetIndexDef(1);
  EXPECT_EQ(copy.FindPrimary(), pk);
  EXPECT_EQ(pk->RootPage, 12);
  ASSERT_EQ(pk->ColumnCount(), 2);
  // Column 0 was never written, so it keeps the default empty field name through the copy.
  EXPECT_EQ(pk->Column(0).FieldName, "");
  EXPECT_EQ(pk->Column(1).FieldName, "SORREND");
  EXPECT_TRUE(pk->Column(1).Descending);
  EXPECT_TRUE(pk->Column(1).CaseInsensitive);

  // A fresh index replaces the primary one in place, and no entry is primary any more.
  copy.SetIndexDef(1, std::make_unique<TKivIndexDef>());
  EXPECT_EQ(copy.FindPrimary(), nullptr);
}

// Records what the base manager hands on for the session.
class RecordingSequenceManager : public TKivBaseSequenceManager {
 public:
  // No session or other context is given; the tests pass nullptr sessions to NextValue as well.
  RecordingSequenceManager() : TKivBaseSequenceManager(nullptr, nullptr) {}
  std::vector<std::pair<std::string, int64_t>> remembered;

 protected:
  // Called by the base manager for each value it issues. The override keeps name and value so
  // tests can check what was reported.
  void RememberIssuedValue(TKivBaseSession*, const std::string& name, int64_t value) override {
    remembered.emplace_back(name, value);
  }
};

// Adds a sequence through the manager's own definition list, so NextValue finds it by ObjectID.
// Its name is "S" plus the id.
TKivSequenceDef& AddSequence(TKivBaseSequenceManager& m, int32_t id, int64_t current,
                             int64_t increment, int64_t max, bool cycled, int64_t min = 0) {
  TKivSequenceDef& s = m.SequenceDefs().InternalAddCreated();
  s.Name = "S" + std::to_string(id);
  s.ObjectID = id;
  s.CurrentValue = current;
  s.Increment = increment;
  s.MaxValue = max;
  s.MinValue = min;
  s.Cycled = cycled;
  return s;
}

TEST_F(KivBaseTest, SequenceIssuesValues) {
  RecordingSequenceManager m;
  struct Case {
    const char* what;
    int64_t current, increment, max, min;
    bool cycled;
    std::vector<int64_t> issued;  // -999 = overflow (30009)
  };
  // Each value is CurrentValue plus Increment. When that would pass MaxValue, a cycled sequence
  // restarts at MinValue and an uncycled one raises. In "cycles to min", after 1 and 2 the next
  // value is 0.
  const Case kCases[] = {
      {"counts up", 0, 1, 4294967295LL, 0, true, {1, 2, 3}},
      {"step", 10, 5, 100, 0, false, {15, 20}},
      {"cycles to min", 0, 1, 2, 0, true, {1, 2, 0, 1}},
      {"overflow sticks", 0, 1, 2, 0, false, {1, 2, -999, -999}},
      {"64-bit end", INT64_MAX - 1, 1, INT64_MAX, 0, false, {INT64_MAX, -999, -999}},
      {"64-bit end cycled", INT64_MAX - 1, 1, INT64_MAX, -5, true, {INT64_MAX, -5, -4}},
  };
  int32_t id = 1;
  for (const Case& c : kCases) {
    TKivSequenceDef& s = AddSequence(m, id, c.current, c.increment, c.max, c.cycled, c.min);
    for (int64_t expected : c.issued) {
      if (expected == -999) {
        // Each failed call must raise again; the sequence does not recover on a later call.
        Raised r = RaisedBy([&] { m.NextValue(id, nullptr); });
        EXPECT_EQ(r.native, 30009) << c.what;
        EXPECT_NE(r.message.find("Sequence '" + s.Name + "' overflow"), std::string::npos);
      } else {
        EXPECT_EQ(m.NextValue(id, nullptr), expected) << c.what;
        // CurrentValue holds the value just issued, and the recording subclass sees the same name
        // and value.
        EXPECT_EQ(s.CurrentValue, expected) << c.what;
        EXPECT_EQ(m.remembered.back(), std::make_pair(s.Name, expected)) << c.what;
      }
    }
    // id follows the case order, so case k's sequence has ObjectID k.
    ++id;
  }
  EXPECT_EQ(m.SequenceDefs().FindByName("s4")->CurrentValue, 4);  // each advance was kept
  // Sequences are looked up by ObjectID; 77 was never added.
  Raised r = RaisedBy([&] { m.NextValue(77, nullptr); });
  EXPECT_EQ(r.native, 30010);
  EXPECT_NE(r.message.find("Sequence #77 not found"), std::string::npos) << r.message;
}

TEST_F(KivBaseTest, ApplyDefaultsFillsDefaultsAndAutoinc) {
  TKivBaseSequenceManager sequences(nullptr, nullptr);
  AddSequence(sequences, 40, 0, 1, INT64_MAX, false);
  TKivFieldDefs declared;
  AddGcdFields(declared);
  // Field 0 (ID) draws its values from sequence 40, which starts at 0 and steps by 1.
  declared.GetFieldDef(0)->SequenceID = 40;
  declared.FindByName("PSZ")->DefaultValue.SetAsString("ALLO");
  declared.FindByName("KOD")->DefaultValue.SetAsInteger(3);
  // The default is an integer but HZ is a double field, so it must come back as 2.0.
  declared.FindByName("HZ")->DefaultValue.SetAsInteger(2);  // converted to the Double slot
  // A 300-character default for the 255-character SOR is cut like a direct write.
  declared.FindByName("SOR")->DefaultValue.SetAsString(std::string(300, 's'));
  TKivBaseFieldManager fields(nullptr, &sequences);
  fields.AssignFieldDefs(declared);
  const TKivFieldDefs& defs = fields.FieldDefs();
  ASSERT_TRUE(defs.HasDefaultValues());
  ASSERT_EQ(defs.RecordSize(), 327);

  // Each insert draws the next sequence value, so the first record gets 1 and the second 2.
  for (int32_t expectedId : {1, 2}) {
    std::vector<uint8_t> record = NewRecord(defs);
    fields.ApplyDefaults(nullptr, record.data(), true);
    EXPECT_EQ(ReadInt32(defs, 0, record.data()), expectedId);
    EXPECT_EQ(ReadText(defs, 1, record.data()), std::string(255, 's'));
    EXPECT_EQ(ReadText(defs, 2, record.data()), "ALLO");
    double hz = 0;
    EXPECT_TRUE(GetFieldData(3, defs, &hz, record.data()));
    EXPECT_EQ(hz, 2.0);
    EXPECT_EQ(ReadInt32(defs, 7, record.data()), 3);
    // These fields (ZI, TV, TF, AP, SORREND) have no default, so they stay NULL from NewRecord.
    for (int32_t i : {4, 5, 6, 8, 9}) EXPECT_TRUE(IsNullFlagSet(i, record.data())) << i;
  }

  // Not for an insert: defaults, but no value drawn.
  std::vector<uint8_t> record = NewRecord(defs);
  // With false, defaults are still written, but the autoinc field stays NULL and the sequence
  // stays at 2 from the two inserts.
  fields.ApplyDefaults(nullptr, record.data(), false);
  EXPECT_TRUE(IsNullFlagSet(0, record.data()));
  EXPECT_EQ(ReadInt32(defs, 7, record.data()), 3);
  EXPECT_EQ(sequences.SequenceDefs().GetSequenceDef(0)->CurrentValue, 2);
}

TEST_F(KivBaseTest, ApplyDefaultsCutsAutoincAndLeavesPlainRecords) {
  TKivBaseSequenceManager sequences(nullptr, nullptr);
  // Sequence 1 starts above 32 bits, at 0x100000004; sequence 2 starts at -2.
  AddSequence(sequences, 1, 0x100000004LL, 1, INT64_MAX, false);
  AddSequence(sequences, 2, -2, 1, INT64_MAX, false);
  TKivFieldDefs declared;
  declared.AddFieldDef("A", aftAutoInc, 0).SequenceID = 1;
  declared.AddFieldDef("B", aftAutoIncLargeInt, 0).SequenceID = 2;
  declared.AddFieldDef("C", aftAutoIncSmallInt, 0).SequenceID = 1;
  TKivBaseFieldManager fields(nullptr, &sequences);
  fields.AssignFieldDefs(declared);
  const TKivFieldDefs& defs = fields.FieldDefs();
  std::vector<uint8_t> record = NewRecord(defs);
  // Fields are filled in order, so A draws 0x100000005 and C, sharing sequence 1, draws
  // 0x100000006.
  fields.ApplyDefaults(nullptr, record.data(), true);
  // An autoinc slot keeps the low bits of the value: 0x100000005 in 32 bits is 5, and 0x100000006
  // in 16 bits (field C) is 6.
  EXPECT_EQ(ReadInt32(defs, 0, record.data()), 5);  // 0x100000005 cut to 32 bits
  int64_t b = 0;
  EXPECT_TRUE(GetFieldData(1, defs, &b, record.data()));
  // B's 64-bit slot keeps the whole value, -2 + 1 = -1.
  EXPECT_EQ(b, -1);
  int16_t c = 0;
  EXPECT_TRUE(GetFieldData(2, defs, &c, record.data()));
  EXPECT_EQ(c, 6);
  // The first field's sequence is unknown: the failure passes on.
  TKivFieldDefs broken;
  broken.AddFieldDef("A", aftAutoInc, 0).SequenceID = 99;
  TKivBaseFieldManager brokenFields(nullptr, &sequences);
  brokenFields.AssignFieldDefs(broken);
  std::vector<uint8_t> brokenRecord = NewRecord(brokenFields.FieldDefs());
  // The sequence manager's "not found" failure for id 99 reaches the caller unchanged.
  EXPECT_EQ(
      RaisedBy([&] { brokenFields.ApplyDefaults(nullptr, brokenRecord.data(), true); }).native,
      30010);

  // Without defaults or autoinc fields the record is left as it is.
  TKivFieldDefs plainDefs;
  plainDefs.AddFieldDef("I", aftInteger, 0);
  TKivBaseFieldManager plain(nullptr, nullptr);
  plain.AssignFieldDefs(plainDefs);
  std::vector<uint8_t> plainRecord = NewRecord(plain.FieldDefs());
  const std::vector<uint8_t> before = plainRecord;
  plain.ApplyDefaults(nullptr, plainRecord.data(), true);
  // The byte-for-byte comparison also covers the 0xCD fill, so nothing in the record was written.
  EXPECT_EQ(plainRecord, before);
}

}  // namespace
