// Helper lists of the query evaluator and the duplicate filter of DISTINCT.
#include "eval/KivTypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "eval/KivVariant.h"
#include "support/KivTestSupport.h"

namespace {

// The combined row hash is the CRC-32 update from F37ADE3B over the slots as
// little-endian bytes (checked against a bitwise CRC, not the table).
TEST(RecordComparison, CombinedHashOverLittleEndianSlots) {
  // Feeds each slot low byte first (shift by 0, 8, 16, 24), so the reference sees the slots in
  // little-endian order.
  auto bitwise = [](uint32_t state, const std::vector<uint32_t>& slots) {
    for (uint32_t slot : slots)
      for (int b = 0; b < 4; ++b) {
        state ^= (slot >> (8 * b)) & 0xFFu;
        // Eight single-bit steps per byte, folding in the constant whenever the shifted-out bit
        // was set.
        for (int k = 0; k < 8; ++k) state = (state & 1u) ? 0xEDB88320u ^ (state >> 1) : state >> 1;
      }
    return state;
  };
  TKivRecordComparison filter(3, 0);
  // A fresh filter hashes as three zero slots.
  EXPECT_EQ(filter.ComputeHash(), bitwise(0xF37ADE3Bu, {0, 0, 0}));
  TKivVariant text;
  text.SetAsString("P1");
  filter.SetSlot(1, text.Hash());
  EXPECT_EQ(filter.ComputeHash(), bitwise(0xF37ADE3Bu, {0, text.Hash(), 0}));
  // The first check of a row records its hash, so repeating the identical row reports it as seen.
  EXPECT_TRUE(filter.IsNewRow());
  EXPECT_FALSE(filter.IsNewRow());
  filter.SetSlot(2, 0x01020304u);
  EXPECT_TRUE(filter.IsNewRow());
  EXPECT_EQ(filter.Seen().Count(), 2);
  // Both IsNewRow successes are stored, and a size argument of 0 yields 100 buckets while 123456
  // yields 1234.
  EXPECT_EQ(filter.Seen().BucketCount(), 100);
  EXPECT_EQ(TKivRecordComparison(1, 123456).Seen().BucketCount(), 1234);
}

TEST(HelperLists, IntegerArrayAndHashArray) {
  TKivIntegerArray list;
  for (int32_t v : {5, 7, 9}) list.Add(v);
  // An existing value returns its current index; an absent one is appended at the end.
  EXPECT_EQ(list.AddIfAbsent(7), 1);
  EXPECT_EQ(list.AddIfAbsent(11), 3);
  list.Delete(1);
  EXPECT_EQ(list.Count(), 3);
  // Deleting index 1 removes 7 and shifts 9 down.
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
  // A key added without a payload reads back zeroed bytes, and an absent key gives null.
  EXPECT_EQ(back, 0u);
  EXPECT_EQ(set.Payload(4), nullptr);
  EXPECT_EQ(set.Count(), 2);
}

}  // namespace
