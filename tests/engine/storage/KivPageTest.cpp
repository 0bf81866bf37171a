#include "storage/KivPage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/KivExcept.h"
#include "support/KivTestSupport.h"

namespace {

// A manager whose store never hands out a number: the base class must
// refuse such a page.
class TNumberlessPageManager : public TKivPageManager {
 public:
  TNumberlessPageManager() : TKivPageManager(128, 0) {}

 protected:
  void AllocatePage(TKivPage& page) override { page.CreateOwnBuffer(); }
  void FreePage(int32_t) override {}
  void ReadPage(TKivPage& page) override { page.CreateOwnBuffer(); }
  void WritePage(TKivPage&) override {}
};

class PageManagerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Every test leaves its pages committed or freed; Release reports any
    // page number still allocated.
    EXPECT_EQ(KivNativeErrorOf([&] { pages.Release(); }), 0);
  }

  // Takes a new page in session 0, writes a marker byte and commits it.
  int32_t CommittedPage(uint8_t marker) {
    TKivPage* page = pages.NewPage(0);
    page->Content()[0] = marker;
    const int32_t no = page->PageNo();
    pages.PutPage(page);
    pages.CommitPages(0);
    return no;
  }

  void FreeAll(TKivSessionID session, const std::vector<int32_t>& numbers) {
    for (int32_t n : numbers) pages.DeferFreePage(session, n);
    pages.CommitPages(session);
  }

  TKivMemoryPageManager pages;
};

TEST_F(PageManagerTest, NumbersAreReusedLowestFirstOnlyAfterCommit) {
  const int32_t a = CommittedPage(1);
  const int32_t b = CommittedPage(2);
  const int32_t c = CommittedPage(3);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(c, 2);

  // A deferred free keeps the number taken until the session commits.
  pages.DeferFreePage(0, b);
  TKivPage* d = pages.NewPage(0);
  EXPECT_EQ(d->PageNo(), 3);
  pages.PutPage(d);
  pages.CommitPages(0);
  EXPECT_FALSE(pages.IsAllocated(b));
  EXPECT_EQ(pages.AllocatedPageCount(), 3);

  const int32_t e = CommittedPage(4);
  EXPECT_EQ(e, b);
  FreeAll(0, {a, b, c, 3});
  EXPECT_EQ(pages.AllocatedPageCount(), 0);
}

TEST_F(PageManagerTest, StoreGrowsPastItsStepWithZeroFilledPages) {
  std::vector<int32_t> numbers;
  for (int i = 0; i < TKivMemoryPageManager::kGrowBy + 5; ++i) {
    TKivPage* page = pages.NewPage(0);
    EXPECT_EQ(page->PageNo(), i);
    EXPECT_EQ(page->Content()[100], 0);
    EXPECT_FALSE(page->OwnsBuffer());
    numbers.push_back(page->PageNo());
    pages.PutPage(page);
  }
  pages.CommitPages(0);
  EXPECT_EQ(pages.HighestPageNo(), TKivMemoryPageManager::kGrowBy + 4);
  FreeAll(0, numbers);
}

TEST_F(PageManagerTest, PagesMoveBetweenDirtyListAndCache) {
  const int32_t no = CommittedPage(7);
  EXPECT_EQ(pages.DirtyPageCount(0), 0);

  TKivPage* page = pages.GetPage(0, no);
  EXPECT_EQ(page->Content()[0], 7);  // the committed content
  TKivPage* again = pages.GetPage(0, no);
  EXPECT_EQ(again, page);  // one object per page for the session
  EXPECT_EQ(page->UseCount(), 2);
  page->Content()[0] = 8;
  page->SetDirty();
  pages.PutPage(again);
  EXPECT_EQ(page->List(), TKivPage::plCache);  // still in use
  pages.PutPage(page);
  EXPECT_EQ(page->List(), TKivPage::plDirty);
  EXPECT_EQ(pages.DirtyPageCount(0), 1);

  pages.CommitPages(0);
  EXPECT_EQ(pages.DirtyPageCount(0), 0);
  TKivPage* read = pages.GetPage(0, no);
  EXPECT_EQ(read->Content()[0], 8);
  EXPECT_FALSE(read->Dirty());
  pages.PutPage(read);
  FreeAll(0, {no});
}

TEST_F(PageManagerTest, CacheKeepsThirtyUnusedPages) {
  std::vector<int32_t> numbers;
  for (int i = 0; i < 45; ++i) numbers.push_back(CommittedPage(static_cast<uint8_t>(i)));
  EXPECT_LE(pages.CachedPageCount(), TKivPageManager::kCacheLimit);
  for (int32_t n : numbers) {
    TKivPage* p = pages.GetPage(0, n);
    EXPECT_EQ(p->Content()[0], static_cast<uint8_t>(n));
    pages.PutPage(p);
  }
  EXPECT_EQ(pages.CachedPageCount(), TKivPageManager::kCacheLimit);

  // Pages in use are never discarded, so the cache may exceed its limit
  // while they are held.
  std::vector<TKivPage*> held;
  for (int32_t n : numbers) held.push_back(pages.GetPage(0, n));
  EXPECT_EQ(pages.CachedPageCount(), 45);
  for (TKivPage* p : held) pages.PutPage(p);
  EXPECT_EQ(pages.CachedPageCount(), TKivPageManager::kCacheLimit);
  FreeAll(0, numbers);
}

TEST_F(PageManagerTest, GrownPageIsWrittenBackToTheStore) {
  const int32_t no = CommittedPage(1);
  TKivPage* page = pages.GetPage(0, no);
  uint8_t* storeBuffer = page->Buffer();
  page->GrowBuffer(TKivMemoryPageManager::kPageSize + 20);
  EXPECT_TRUE(page->OwnsBuffer());
  EXPECT_NE(page->Buffer(), storeBuffer);
  EXPECT_EQ(page->Content()[0], 1);  // content carried over
  EXPECT_EQ(page->Content()[TKivMemoryPageManager::kPageSize + 19], 0);
  page->Content()[0] = 9;
  page->Content()[TKivMemoryPageManager::kPageSize - 1] = 5;
  page->SetDirty();
  pages.PutPage(page);
  EXPECT_EQ(storeBuffer[0], 1);  // not yet: only a commit writes
  pages.CommitPages(0);
  EXPECT_EQ(storeBuffer[0], 9);
  EXPECT_EQ(storeBuffer[TKivMemoryPageManager::kPageSize - 1], 5);
  FreeAll(0, {no});
}

TEST_F(PageManagerTest, RollbackReleasesTheSessionsNewPages) {
  TKivPage* page = pages.NewPage(4);
  const int32_t no = page->PageNo();
  pages.PutPage(page);
  pages.DeferFreePage(4, 99);  // forgotten, never released
  pages.RollbackPages(4);
  EXPECT_FALSE(pages.IsAllocated(no));
  EXPECT_EQ(pages.DirtyPageCount(4), 0);
}

TEST_F(PageManagerTest, MisuseFailsWithItsNativeCode) {
  const int32_t no = CommittedPage(1);

  // A page in use by one session is refused to another.
  TKivPage* held = pages.GetPage(1, no);
  EXPECT_EQ(KivNativeErrorOf([&] { pages.GetPage(2, no); }), 20090);
  // Committing or rolling back while a dirty page is in use.
  held->SetDirty();
  pages.PutPage(held);
  held = pages.GetPage(1, no);
  EXPECT_EQ(KivNativeErrorOf([&] { pages.CommitPages(1); }), 10823);
  EXPECT_EQ(KivNativeErrorOf([&] { pages.RollbackPages(1); }), 10821);
  pages.PutPage(held);
  // Putting back once more than taken.
  EXPECT_EQ(KivNativeErrorOf([&] { pages.PutPage(held); }), 10665);
  pages.CommitPages(1);

  // Page objects the manager does not hold.
  TKivPage stray(TKivMemoryPageManager::kPageSize, 0);
  EXPECT_EQ(KivNativeErrorOf([&] { pages.PutPage(&stray); }), 20065);
  stray.SetPageNo(no);
  EXPECT_EQ(KivNativeErrorOf([&] { pages.PutPage(&stray); }), 20040);

  // Reading a number that is not allocated.
  EXPECT_EQ(KivNativeErrorOf([&] { pages.GetPage(0, 77); }), 10392);
  FreeAll(0, {no});
}

TEST_F(PageManagerTest, WritingAPageFreedByAnotherSessionFails) {
  const int32_t no = CommittedPage(1);
  TKivPage* page = pages.GetPage(2, no);
  page->SetDirty();
  pages.PutPage(page);  // now in session 2's dirty list
  FreeAll(1, {no});     // session 1 frees the number meanwhile
  EXPECT_EQ(KivNativeErrorOf([&] { pages.CommitPages(2); }), 10393);
}

TEST(PageTest, GrowBufferChecksBufferAndSize) {
  TKivPage page(4096, 0);
  EXPECT_EQ(KivNativeErrorOf([&] { page.GrowBuffer(5000); }), 20038);
  page.CreateOwnBuffer();
  EXPECT_EQ(KivNativeErrorOf([&] { page.GrowBuffer(4095); }), 20039);
  page.Content()[10] = 3;
  page.GrowBuffer(4200);  // an owned buffer grows in place, keeping its bytes
  EXPECT_EQ(page.BufferSize(), 4200);
  EXPECT_EQ(page.Content()[10], 3);
  EXPECT_EQ(page.Content()[4199], 0);
}

TEST(PageManagerReleaseTest, ReleaseReportsPagesStillAllocated) {
  TKivMemoryPageManager pages;
  TKivPage* page = pages.NewPage(0);
  pages.PutPage(page);
  pages.CommitPages(0);
  EXPECT_EQ(KivNativeErrorOf([&] { pages.Release(); }), 20023);
  // The store is gone all the same: the destructor finds nothing left.
  EXPECT_EQ(pages.AllocatedPageCount(), 0);
}

TEST(PageManagerBaseTest, NewPageWithoutNumberFails) {
  TNumberlessPageManager pages;
  EXPECT_EQ(KivNativeErrorOf([&] { pages.NewPage(0); }), 20064);
}

}  // namespace
