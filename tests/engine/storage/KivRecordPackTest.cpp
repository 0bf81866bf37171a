#include "storage/KivRecordPack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <tuple>
#include <vector>

#include "storage/KivBase.h"

namespace {

// A layout with every kind of field the packer treats differently: a short
// text kept in place, long 8-bit texts, a UTF-16 text and fixed fields
// between them.
std::unique_ptr<TKivFieldDefs> MixedFields() {
  auto defs = std::make_unique<TKivFieldDefs>();
  defs->AddDatasetField("ID", ftAutoInc, 0);
  defs->AddDatasetField("CODE", ftString, 3);  // 4 bytes: stays in place
  defs->AddDatasetField("LINE", ftString, 255);
  defs->AddDatasetField("WIDE", ftWideString, 40);
  defs->AddDatasetField("HZ", ftFloat, 0);
  defs->AddDatasetField("NAME", ftString, 20);
  defs->AddDatasetField("KOD", ftInteger, 0);
  defs->ComputeLayout();
  return defs;
}

struct TTextCase {
  const char* Name;
  size_t LineLength;  // characters of LINE; 256 = its whole room, no zero
  size_t WideLength;  // characters of WIDE; 41 = its whole room, no zero
  size_t NameLength;
};

void PrintTo(const TTextCase& c, std::ostream* os) {
  *os << c.Name;
}

class RecordPacker : public ::testing::TestWithParam<TTextCase> {};

// Every byte outside the packed texts and every text up to and including
// its zero comes back; the sizes the packer reports agree with each other.
TEST_P(RecordPacker, UnpacksWhatItPacked) {
  const TTextCase c = GetParam();
  const std::unique_ptr<TKivFieldDefs> fields = MixedFields();
  const int32_t size = fields->RecordSize();
  const TKivRecordPacker packer(*fields, size);
  ASSERT_TRUE(packer.PacksTexts());

  std::vector<uint8_t> record(static_cast<size_t>(size));
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 7 + 1);
  auto fill = [&](const char* name, size_t length, size_t unit) {
    const TKivFieldDef& field = *fields->FindByName(name);
    uint8_t* at = record.data() + field.Offset();
    const size_t room = static_cast<size_t>(field.DataSize()) / unit;
    // Every fourth UTF-16 character is U+0100: a zero low byte ends no
    // wide text.
    for (size_t i = 0; i < length && i < room; ++i) {
      const bool u0100 = unit == 2 && i % 4 == 1;
      at[i * unit] = u0100 ? 0 : static_cast<uint8_t>('a' + i % 26);
      if (unit == 2) at[i * unit + 1] = u0100 ? 1 : static_cast<uint8_t>(i % 3);
    }
    if (length < room) std::memset(at + length * unit, 0, unit);
  };
  fill("LINE", c.LineLength, 1);
  fill("WIDE", c.WideLength, 2);
  fill("NAME", c.NameLength, 1);

  const size_t packedSize = packer.PackedSize(record.data());
  std::vector<uint8_t> packed(packedSize + 8, 0xEE);
  ASSERT_EQ(packer.Pack(record.data(), packed.data()), packedSize);
  EXPECT_EQ(packed[packedSize], 0xEE);  // nothing written past its size
  EXPECT_EQ(packer.SizeOfPacked(packed.data()), packedSize);
  EXPECT_LE(packedSize, packer.MaxPackedSize());

  std::vector<uint8_t> back(record.size(), 0xCC);
  packer.Unpack(packed.data(), back.data());
  std::vector<bool> inText(record.size(), false);
  for (const auto& [name, length, unit] :
       {std::tuple{"LINE", c.LineLength, size_t{1}}, std::tuple{"WIDE", c.WideLength, size_t{2}},
        std::tuple{"NAME", c.NameLength, size_t{1}}}) {
    const TKivFieldDef& field = *fields->FindByName(name);
    const size_t room = static_cast<size_t>(field.DataSize()) / unit;
    const size_t defined = std::min(length + 1, room) * unit;  // the zero included
    const auto from = static_cast<size_t>(field.Offset());
    EXPECT_EQ(std::memcmp(back.data() + from, record.data() + from, defined), 0) << name;
    for (size_t i = 0; i < static_cast<size_t>(field.DataSize()); ++i) inText[from + i] = true;
  }
  for (size_t i = 0; i < record.size(); ++i)
    if (!inText[i]) {
      ASSERT_EQ(back[i], record[i]) << "byte " << i;
    }

  // Fields left in place are found where the packer says.
  for (const char* name : {"ID", "CODE", "HZ", "KOD"}) {
    const TKivFieldDef& field = *fields->FindByName(name);
    EXPECT_EQ(std::memcmp(packed.data() + packer.StoredOffset(field.Offset()),
                          record.data() + field.Offset(), static_cast<size_t>(field.DataSize())),
              0)
        << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, RecordPacker,
                         ::testing::Values(TTextCase{"Empty", 0, 0, 0},
                                           TTextCase{"Short", 57, 5, 8},
                                           TTextCase{"OneBelowRoom", 255, 40, 20},
                                           TTextCase{"NoZeroInRoom", 256, 41, 21}),
                         [](const ::testing::TestParamInfo<TTextCase>& info) {
                           return info.param.Name;
                         });

// Only texts of some length leave the fixed part, each with a length as
// wide as its room needs.
TEST(RecordPackerSizes, WhatLeavesTheFixedPart) {
  TKivFieldDefs fields;
  fields.AddDatasetField("KOD", ftInteger, 0);
  fields.AddDatasetField("CODE", ftString, 3);
  fields.AddDatasetField("HZ", ftFloat, 0);
  fields.ComputeLayout();
  const TKivRecordPacker packer(fields, fields.RecordSize());
  EXPECT_FALSE(packer.PacksTexts());
  EXPECT_EQ(packer.FixedSize(), static_cast<size_t>(fields.RecordSize()));
  EXPECT_EQ(packer.MaxPackedSize(), static_cast<size_t>(fields.RecordSize()));

  const std::unique_ptr<TKivFieldDefs> mixed = MixedFields();
  const TKivRecordPacker texts(*mixed, mixed->RecordSize());
  // LINE (256 bytes, two length bytes), WIDE (82, one) and NAME (21, one)
  // leave the fixed part.
  EXPECT_EQ(texts.FixedSize(), static_cast<size_t>(mixed->RecordSize() - 256 - 82 - 21));
  EXPECT_EQ(texts.MaxPackedSize(), static_cast<size_t>(mixed->RecordSize() + 2 + 1 + 1));
}

}  // namespace
