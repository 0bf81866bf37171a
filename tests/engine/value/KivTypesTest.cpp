// Helper lists of the query evaluator and the duplicate filter of DISTINCT.
#include "value/KivTypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/KivMemoryManager.h"
#include "support/KivAllocationCounter.h"
#include "support/KivTestSupport.h"
#include "value/KivVariant.h"

namespace {

// The combined row hash is the CRC-32 update from F37ADE3B over the slots as
// little-endian bytes (checked against a bitwise CRC, not the table).
TEST(RecordComparison, CombinedHashOverLittleEndianSlots) {
  auto bitwise = [](uint32_t state, const std::vector<uint32_t>& slots) {
    for (uint32_t slot : slots)
      for (int b = 0; b < 4; ++b) {
        state ^= (slot >> (8 * b)) & 0xFFu;
        for (int k = 0; k < 8; ++k) state = (state & 1u) ? 0xEDB88320u ^ (state >> 1) : state >> 1;
      }
    return state;
  };
  TKivRecordComparison filter(3, 0);
  EXPECT_EQ(filter.ComputeHash(), bitwise(0xF37ADE3Bu, {0, 0, 0}));
  TKivVariant text;
  text.SetAsString("P1");
  filter.SetSlot(1, text.Hash());
  EXPECT_EQ(filter.ComputeHash(), bitwise(0xF37ADE3Bu, {0, text.Hash(), 0}));
  EXPECT_TRUE(filter.IsNewRow(&text, 1));
  EXPECT_FALSE(filter.IsNewRow(&text, 1));
  filter.SetSlot(2, 0x01020304u);
  EXPECT_TRUE(filter.IsNewRow(&text, 1));
  EXPECT_EQ(filter.Seen().Count(), 2);
  EXPECT_EQ(filter.Seen().BucketCount(), 100);
  EXPECT_EQ(TKivRecordComparison(1, 123456).Seen().BucketCount(), 1234);
}

// The hash only picks candidates: rows whose combined hashes are equal are
// duplicates only when their values are (type, NULL state and bytes), and
// every kept row of a hash is checked, not just the first.
TEST(RecordComparison, EqualHashesOfDifferentRowsKeepBoth) {
  auto text = [](const char* s) {
    TKivVariant v(bftString);
    v.SetAsString(s);
    return v;
  };
  auto integer = [](int32_t n) {
    TKivVariant v(bftSignedInt32);
    v.SetAsInteger(n);
    return v;
  };
  // Two values per row; each row differs from the first in one respect.
  TKivVariant rows[5][2] = {
      {text("P1"), integer(1)},
      {text("P2"), integer(1)},                   // other text
      {text("P1"), integer(2)},                   // other number
      {text("p1"), integer(1)},                   // other case
      {text("P1"), TKivVariant(bftSignedInt32)},  // NULL
  };
  TKivRecordComparison filter(2, 0);
  // Every row gets the same slots, as rows whose hashes collide would.
  filter.SetSlot(0, 7);
  filter.SetSlot(1, 9);
  for (const auto& row : rows) EXPECT_TRUE(filter.IsNewRow(row, 2));
  // Telling a duplicate among the candidates allocates nothing.
  // The memory manager first (its first use creates it).
  const uint64_t blocksBefore = TKivMemoryManager::Instance().AllocationCount();
  const uint64_t newCallsBefore = KivGlobalNewCalls();
  bool anyNew = false;
  for (const auto& row : rows) anyNew = filter.IsNewRow(row, 2) || anyNew;
  EXPECT_FALSE(anyNew);
  EXPECT_EQ(KivGlobalNewCalls(), newCallsBefore);
  EXPECT_EQ(TKivMemoryManager::Instance().AllocationCount(), blocksBefore);
  EXPECT_EQ(filter.Seen().Count(), 1);
  EXPECT_EQ(filter.KeptRowCount(), 5);
  // The same values read from a borrowed buffer with bytes after the
  // terminator are the same row.
  const char padded[] = "P1\0zz";
  TKivVariant borrowed;
  borrowed.SetData(padded, sizeof padded, bftString, false);
  TKivVariant again[2] = {std::move(borrowed), integer(1)};
  EXPECT_FALSE(filter.IsNewRow(again, 2));
}

// A duplicate is a row of the same keys, not of the same bytes: a NULL of
// any type is one key (an outer join's NULL-filled rows), as are 0 and -0.
TEST(RecordComparison, DuplicatesAreEqualKeysNotEqualBytes) {
  auto number = [](double d) {
    TKivVariant v(bftFloat);
    v.SetAsFloat(d);
    return v;
  };
  TKivVariant first[2] = {TKivVariant(bftUnknown), number(0.0)};
  TKivVariant second[2] = {TKivVariant(bftSignedInt32), number(-0.0)};
  TKivVariant third[2] = {TKivVariant(bftSignedInt32), number(0.5)};
  TKivRecordComparison filter(2, 0);
  for (int32_t i = 0; i < 2; ++i) filter.SetSlot(i, first[i].KeyHash());
  EXPECT_TRUE(filter.IsNewRow(first, 2));
  for (int32_t i = 0; i < 2; ++i) filter.SetSlot(i, second[i].KeyHash());
  EXPECT_FALSE(filter.IsNewRow(second, 2));
  // Same slots, other value: kept.
  EXPECT_TRUE(filter.IsNewRow(third, 2));
  EXPECT_EQ(filter.KeptRowCount(), 2);
}

TEST(HelperLists, IntegerArrayAndHashArray) {
  TKivIntegerArray list;
  for (int32_t v : {5, 7, 9}) list.Add(v);
  EXPECT_EQ(list.AddIfAbsent(7), 1);
  EXPECT_EQ(list.AddIfAbsent(11), 3);
  list.Delete(1);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list[1], 9);
  EXPECT_EQ(list.IndexOf(7), -1);
  for (int32_t v = 0; v < 1000; ++v) list.Add(v);
  EXPECT_EQ(list.Count(), 1003);
  EXPECT_EQ(list[1002], 999);

  TKivHashArray set(7, 4);
  const uint32_t payload = 0xA1B2C3D4u;
  EXPECT_TRUE(set.Add(3, &payload));
  EXPECT_TRUE(set.Add(10));  // same bucket
  EXPECT_FALSE(set.Add(3));
  ASSERT_NE(set.Payload(3), nullptr);
  uint32_t back = 0;
  std::memcpy(&back, set.Payload(3), 4);
  EXPECT_EQ(back, payload);
  std::memcpy(&back, set.Payload(10), 4);
  EXPECT_EQ(back, 0u);
  EXPECT_EQ(set.Payload(4), nullptr);
  EXPECT_EQ(set.Count(), 2);
}

}  // namespace
