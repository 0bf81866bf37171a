/*
 * Exercises the engine's memory manager through its singleton: allocation with size bookkeeping,
 * reallocation, the byte limit, injected failures and the block holder. The fixture records
 * BytesInUse before each test and checks in TearDown that use has come back to it, so each test
 * must free every block it takes. Errors are compared by native number through NativeOf.
 */
#include "base/KivMemoryManager.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/KivExcept.h"

namespace {

// Answers the native number of an EKivException that fn throws, or 0 when fn returns. Any other
// exception passes through to the test.
int NativeOf(auto&& fn) {
  try {
    fn();
  } catch (const EKivException& e) {
    return e.NativeError();
  }
  return 0;
}

class KivMemoryManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { baseline_ = mm().BytesInUse(); }
  // The limit lives on the singleton, so it is cleared here before the leak check; otherwise a
  // test that stopped midway would leave its limit on for later tests.
  void TearDown() override {
    mm().SetLimit(0);
    EXPECT_EQ(mm().BytesInUse(), baseline_) << "a test leaked engine memory";
  }
  static TKivMemoryManager& mm() { return TKivMemoryManager::Instance(); }
  uint64_t baseline_ = 0;
};

TEST_F(KivMemoryManagerTest, CountsBytesAndPeak) {
  uint8_t* a = mm().Allocate(100);
  uint8_t* b = mm().AllocateZeroed(5000);
  EXPECT_EQ(TKivMemoryManager::BlockSize(a), 100u);
  EXPECT_EQ(TKivMemoryManager::BlockSize(b), 5000u);
  // Use is counted in requested bytes: 100 + 5000 = 5100 above the baseline.
  EXPECT_EQ(mm().BytesInUse(), baseline_ + 5100);
  EXPECT_GE(mm().PeakBytes(), baseline_ + 5100);
  for (size_t i = 0; i < 5000; ++i) ASSERT_EQ(b[i], 0);
  mm().Free(a);
  // Free takes the pointer by reference and sets it to null.
  EXPECT_EQ(a, nullptr);
  mm().Free(b);
  EXPECT_EQ(mm().BytesInUse(), baseline_);
  EXPECT_EQ(TKivMemoryManager::BlockSize(nullptr), 0u);
}

TEST_F(KivMemoryManagerTest, ReallocateKeepsPrefixAndZeroesGrowth) {
  uint8_t* p = nullptr;
  mm().Reallocate(p, 4, true);  // from nothing
  std::memcpy(p, "abcd", 4);
  // Growing from 4 to 2000000 bytes keeps "abcd". Because the flag is true, bytes 4 through
  // 1999999 read zero.
  mm().Reallocate(p, 2000000, true);  // across both sources
  EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
  EXPECT_EQ(p[4], 0);
  EXPECT_EQ(p[1999999], 0);
  // Shrinking with the flag false keeps the first two bytes and records the size as 2.
  mm().Reallocate(p, 2, false);
  EXPECT_EQ(TKivMemoryManager::BlockSize(p), 2u);
  EXPECT_EQ(std::memcmp(p, "ab", 2), 0);
  mm().Free(p);
}

TEST_F(KivMemoryManagerTest, Failures) {
  // A zero-byte request is refused with an error rather than answered with an empty block.
  EXPECT_EQ(NativeOf([] { mm().Allocate(0); }), 30286);

  // The limit is set from current use, so exactly 1000 more bytes fit and one further byte fails
  // with 30004.
  mm().SetLimit(mm().BytesInUse() + 1000);
  uint8_t* ok = mm().Allocate(1000);
  EXPECT_EQ(NativeOf([] { mm().Allocate(1); }), 30004);
  mm().Free(ok);
  mm().SetLimit(0);

  // A foreign pointer is refused before anything is touched.
  alignas(8) uint8_t foreign[64] = {};
  uint8_t* fp = foreign + 16;
  EXPECT_EQ(NativeOf([&] { mm().Free(fp); }), 30001);
  EXPECT_EQ(NativeOf([&] { (void)TKivMemoryManager::BlockSize(fp); }), 30005);
  EXPECT_EQ(NativeOf([&] { mm().Reallocate(fp, 8, false); }), 30002);

  // Writing one byte past the end is reported when the block is freed, and
  // the block is still returned.
  uint8_t* p = mm().Allocate(10);
  // Writes one byte past the 10 requested. Free reports this as 30137, yet it still releases the
  // block and nulls p, so the fixture's leak check passes.
  p[10] = 0xAB;
  EXPECT_EQ(NativeOf([&] { mm().Free(p); }), 30137);
  EXPECT_EQ(p, nullptr);
}

// The n-th allocation from the arming fails as the system's out-of-memory
// error, charges nothing and leaves the block a Reallocate was to replace;
// persistent keeps failing until disarmed.
TEST_F(KivMemoryManagerTest, FailAllocationFailsTheNthAndChargesNothing) {
  const uint64_t injected = mm().InjectedFailures();
  mm().FailAllocation(3);
  uint8_t* a = mm().Allocate(8);
  uint8_t* b = mm().AllocateZeroed(8);
  const uint64_t inUse = mm().BytesInUse();
  uint8_t* kept = b;
  // This Reallocate is the third allocation since arming. It fails with 30015, leaves b on its old
  // block and charges no bytes.
  EXPECT_EQ(NativeOf([&] { mm().Reallocate(b, 64, true); }), 30015);
  EXPECT_EQ(b, kept);
  EXPECT_EQ(mm().BytesInUse(), inUse);
  uint8_t* c = mm().Allocate(8);  // one failure only
  EXPECT_EQ(mm().InjectedFailures(), injected + 1);

  mm().FailAllocation(1, true);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(NativeOf([] { mm().Allocate(1); }), 30015);
  mm().FailAllocation(0);
  uint8_t* d = mm().Allocate(8);
  // One failure from the first arming plus three persistent ones makes four.
  EXPECT_EQ(mm().InjectedFailures(), injected + 4);
  for (uint8_t* p : {a, b, c, d}) mm().Free(p);
}

TEST_F(KivMemoryManagerTest, AvailableMemoryHonoursTheLimit) {
  uint64_t free = mm().AvailableMemory();
  EXPECT_GT(free, 0u);
  mm().SetLimit(12345);
  // With a limit set, AvailableMemory answers the limit itself.
  EXPECT_EQ(mm().AvailableMemory(), 12345u);
}

TEST_F(KivMemoryManagerTest, BlockHolderFreesOnEveryPath) {
  {
    TKivMemBlock block(64, true);
    EXPECT_EQ(block.size(), 64u);
    block.Resize(128, true);
    EXPECT_EQ(block.data()[127], 0);
    TKivMemBlock moved = std::move(block);
    // The moved-from holder tests false, so only moved frees the block at the end of the scope.
    EXPECT_FALSE(block);
    EXPECT_TRUE(moved);
  }
  try {
    TKivMemBlock block(32);
    // The throw leaves the scope while block holds 32 bytes; the check below the catch shows they
    // were given back.
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(mm().BytesInUse(), baseline_);
}

}  // namespace
