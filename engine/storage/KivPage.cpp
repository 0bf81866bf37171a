/*
 * Hands out index pages and the store behind them. GetPage looks in the session's dirty list, then
 * the shared cache, then reads from the store. The last PutPage of a cached page that was made
 * dirty moves it into its session's dirty list. CommitPages writes those pages back and releases
 * the numbers the session freed; RollbackPages releases the numbers it allocated instead. The
 * memory store keeps a bit per number and one buffer per number ever reached, and its pages work
 * on those buffers directly.
 */
#include "storage/KivPage.h"

#include <algorithm>
#include <cstring>

#include "base/KivConst.h"
#include "base/KivExcept.h"

// ---------------------------------------------------------------------------
// TKivPage
// ---------------------------------------------------------------------------

void TKivPage::GrowBuffer(int32_t size) {
  if (buffer_ == nullptr) KivRaise(20038, KivMsg::kInvalidPageBuffer);
  if (size < pageSize_) KivRaise(20039, KivMsg::kInvalidPageModification);
  // The header counts toward the buffer, so with header 0 and page size 4096 a request for 4200
  // gives newSize 4200, beyond the 4096-byte buffer, so it grows.
  const int32_t newSize = headerSize_ + size;
  if (newSize <= bufferSize_) return;
  if (OwnsBuffer()) {
    owned_.Resize(static_cast<size_t>(newSize), true);
  } else {
    // The store's buffer has exactly one page; the copy carries the page
    // until WritePage puts its first PageSize bytes back.
    TKivMemBlock copy(static_cast<size_t>(newSize), true);
    // The whole old buffer, header included, goes into the copy, so the content keeps its place
    // after the header.
    std::memcpy(copy.data(), buffer_, static_cast<size_t>(bufferSize_));
    owned_ = std::move(copy);
  }
  buffer_ = owned_.data();
  bufferSize_ = newSize;
}

void TKivPage::AttachBuffer(uint8_t* buffer) {
  // Dropping the private copy also resets a grown size, so after WritePage reattaches,
  // BufferSize() is back to header plus page size.
  owned_.Reset();
  buffer_ = buffer;
  bufferSize_ = headerSize_ + pageSize_;
}

void TKivPage::CreateOwnBuffer() {
  owned_ = TKivMemBlock(static_cast<size_t>(headerSize_ + pageSize_), true);
  buffer_ = owned_.data();
  bufferSize_ = headerSize_ + pageSize_;
}

// ---------------------------------------------------------------------------
// TKivPageManager
// ---------------------------------------------------------------------------

TKivPageManager::~TKivPageManager() = default;

TKivPageManager::TSessionPages& TKivPageManager::SessionEntry(TKivSessionID session) {
  // operator[] creates an empty entry on first use, so NewPage and DeferFreePage open a session's
  // entry without a separate check.
  return sessions_[session];
}

std::list<TKivPageManager::TPagePtr>::iterator TKivPageManager::FindInCache(int32_t pageNo) {
  // A linear search; the cache stays near kCacheLimit pages unless pages in use keep it larger.
  return std::find_if(cache_.begin(), cache_.end(),
                      [pageNo](const TPagePtr& p) { return p->PageNo() == pageNo; });
}

std::list<TKivPageManager::TPagePtr>::iterator TKivPageManager::FindInCache(const TKivPage* page) {
  return std::find_if(cache_.begin(), cache_.end(),
                      [page](const TPagePtr& p) { return p.get() == page; });
}

int32_t TKivPageManager::DirtyPageCount(TKivSessionID session) const {
  TKivMutexLock guard(mutex_);
  auto it = sessions_.find(session);
  return it == sessions_.end() ? 0 : static_cast<int32_t>(it->second.Dirty.size());
}

TKivPage* TKivPageManager::NewPage(TKivSessionID session) {
  TKivMutexLock guard(mutex_);
  auto page = std::make_unique<TKivPage>(pageSize_, headerSize_);
  AllocatePage(*page);
  if (page->PageNo() < 0) KivRaise(20064, KivMsg::kInvalidPageNumber);
  TSessionPages& entry = SessionEntry(session);
  // Noted so that RollbackPages can release the number again.
  entry.Allocated.push_back(page->PageNo());
  page->dirty_ = true;
  page->useCount_ = 1;
  page->session_ = session;
  page->list_ = TKivPage::plDirty;
  TKivPage* result = page.get();
  entry.Dirty[page->PageNo()] = std::move(page);
  return result;
}

void TKivPageManager::DeferFreePage(TKivSessionID session, int32_t pageNo) {
  TKivMutexLock guard(mutex_);
  SessionEntry(session).Freed.push_back(pageNo);
}

TKivPage* TKivPageManager::GetPage(TKivSessionID session, int32_t pageNo) {
  TKivMutexLock guard(mutex_);
  ++getPageCalls_;
  TKivPage* page = nullptr;
  auto entry = sessions_.find(session);
  if (entry != sessions_.end()) {
    auto dirty = entry->second.Dirty.find(pageNo);
    if (dirty != entry->second.Dirty.end()) page = dirty->second.get();
  }
  if (page == nullptr) {
    auto cached = FindInCache(pageNo);
    if (cached != cache_.end()) {
      page = cached->get();
    } else {
      // On a miss the page enters the cache with use count 0, and the shared steps below count its
      // first use.
      auto fresh = std::make_unique<TKivPage>(pageSize_, headerSize_);
      fresh->SetPageNo(pageNo);
      ReadPage(*fresh);
      fresh->session_ = session;
      fresh->list_ = TKivPage::plCache;
      page = fresh.get();
      cache_.push_back(std::move(fresh));
    }
  }
  // An unused page changes session here, so a later PutPage files a dirtied cached page under the
  // session that last took it.
  if (page->useCount_ > 0 && page->session_ != session)
    KivRaise(20090, KivMsg::kPageUsedByOtherSession);
  page->session_ = session;
  ++page->useCount_;
  return page;
}

void TKivPageManager::PutPage(TKivPage* page) {
  TKivMutexLock guard(mutex_);
  KIV_ASSERT(page != nullptr);
  if (page->PageNo() < 0) KivRaise(20065, KivMsg::kInvalidPageNumber);
  std::list<TPagePtr>::iterator cached = cache_.end();
  bool listed = false;
  // The list kind says where to look; the page must still be there as this very object, else it
  // was taken out early (for instance by a commit while still held).
  if (page->list_ == TKivPage::plCache) {
    cached = FindInCache(page);
    listed = cached != cache_.end();
  } else if (page->list_ == TKivPage::plDirty) {
    auto entry = sessions_.find(page->session_);
    if (entry != sessions_.end()) {
      auto dirty = entry->second.Dirty.find(page->PageNo());
      listed = dirty != entry->second.Dirty.end() && dirty->second.get() == page;
    }
  }
  if (!listed) KivRaise(20040, KivMsg::kPageReleasedTooEarly);
  if (page->useCount_ <= 0)
    KivRaiseFmt(10665, KivMsg::kInvalidPageUseCount, {page->useCount_ - 1, page->PageNo()});
  // Only the last release of a page moves or reorders it; a page already in a dirty list stays
  // there until commit or rollback.
  if (--page->useCount_ > 0) return;
  if (page->list_ != TKivPage::plCache) return;
  if (page->dirty_) {
    TSessionPages& entry = SessionEntry(page->session_);
    const int32_t pageNo = page->PageNo();
    // Two page objects of one number in a session's dirty list would lose
    // one page's changes; a caller that got the same page twice causes it.
    // The page stays cached.
    if (entry.Dirty.count(pageNo) != 0) KivRaiseFmt(11647, KivMsg::kPageListedTwice, {pageNo});
    // cached is valid here: the page was plCache and found above, so ownership passes from the
    // cache node to the dirty map.
    TPagePtr owned = std::move(*cached);
    cache_.erase(cached);
    owned->list_ = TKivPage::plDirty;
    entry.Dirty[pageNo] = std::move(owned);
  } else {
    // Most recently used last; splicing moves the node without allocating,
    // so reading clean pages costs no allocation.
    cache_.splice(cache_.end(), cache_, cached);
  }
  TrimCache();
}

void TKivPageManager::TrimCache() {
  // Scans from the front, the least recently put back, skipping pages in use. With 32 cached pages
  // where the first is in use and the next two are not, those two go and 30 remain.
  auto it = cache_.begin();
  while (static_cast<int32_t>(cache_.size()) > kCacheLimit && it != cache_.end()) {
    if ((*it)->useCount_ == 0) {
      it = cache_.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<TKivPageManager::TPagePtr> TKivPageManager::TakeDirtyPages(TSessionPages& entry,
                                                                       int32_t notDirtyCode,
                                                                       int32_t inUseCode) {
  // Every page is checked before any is moved, so a failure leaves the session's dirty list whole.
  for (const auto& [pageNo, page] : entry.Dirty) {
    if (!page->dirty_) KivRaiseFmt(notDirtyCode, KivMsg::kPageNotDirty, {pageNo});
    if (page->useCount_ != 0)
      KivRaiseFmt(inUseCode, KivMsg::kCannotRemoveUsedPage, {pageNo, page->useCount_});
  }
  std::vector<TPagePtr> pages;
  pages.reserve(entry.Dirty.size());
  for (auto& [pageNo, page] : entry.Dirty) pages.push_back(std::move(page));
  entry.Dirty.clear();
  return pages;
}

void TKivPageManager::CommitPages(TKivSessionID session) {
  TKivMutexLock guard(mutex_);
  auto found = sessions_.find(session);
  if (found == sessions_.end()) return;
  TSessionPages& entry = found->second;
  std::vector<TPagePtr> pages = TakeDirtyPages(entry, 10822, 10823);
  for (TPagePtr& page : pages) {
    // Written before being marked clean, so the store has the content by the time the page sits in
    // the cache as clean.
    WritePage(*page);
    page->dirty_ = false;
    page->list_ = TKivPage::plCache;
    cache_.push_back(std::move(page));
  }
  for (int32_t pageNo : entry.Freed) {
    FreePage(pageNo);
    auto cached = FindInCache(pageNo);
    if (cached != cache_.end()) {
      // A freed number's page must be unused, since a held page would be dropped from under its
      // holder.
      KIV_ASSERT((*cached)->useCount_ == 0);
      cache_.erase(cached);
    }
  }
  // Erasing the entry forgets Allocated and Freed, so the next transaction of the session starts
  // empty.
  sessions_.erase(found);
  TrimCache();
}

void TKivPageManager::RollbackPages(TKivSessionID session) {
  TKivMutexLock guard(mutex_);
  auto found = sessions_.find(session);
  if (found == sessions_.end()) return;
  TSessionPages& entry = found->second;
  std::vector<TPagePtr> pages = TakeDirtyPages(entry, 10820, 10821);
  // Clearing the vector destroys the dirty page objects; any content written in place on a store
  // buffer stays.
  pages.clear();
  for (int32_t pageNo : entry.Allocated) {
    FreePage(pageNo);
    auto cached = FindInCache(pageNo);
    // A cached copy still in use is kept, so a holder's pointer stays valid.
    if (cached != cache_.end() && (*cached)->useCount_ == 0) cache_.erase(cached);
  }
  sessions_.erase(found);
}

void TKivPageManager::DiscardAllPages() {
  TKivMutexLock guard(mutex_);
  cache_.clear();
  sessions_.clear();
}

// ---------------------------------------------------------------------------
// TKivMemoryPageManager
// ---------------------------------------------------------------------------

TKivMemoryPageManager::~TKivMemoryPageManager() {
  // The owner reports pages left allocated through Release; reaching here
  // with some means it skipped that step.
  KIV_ASSERT(allocatedCount_ == 0);
}

void TKivMemoryPageManager::Release() {
  // Taken before the reset, so the store is torn down even when the call then raises 20023.
  const int32_t leftOver = allocatedCount_;
  DiscardAllPages();
  store_.clear();
  bits_.clear();
  bitCount_ = 0;
  highestPageNo_ = -1;
  allocatedCount_ = 0;
  if (leftOver > 0) KivRaise(20023, KivMsg::kIndexPagesNotReleased);
}

bool TKivMemoryPageManager::IsAllocated(int32_t pageNo) const {
  // Numbers outside the bits, negative ones included, count as not allocated.
  if (pageNo < 0 || pageNo >= bitCount_) return false;
  return (bits_[static_cast<size_t>(pageNo) / 64] >> (pageNo % 64)) & 1U;
}

void TKivMemoryPageManager::SetBit(int32_t pageNo, bool value) {
  uint64_t& word = bits_[static_cast<size_t>(pageNo) / 64];
  const uint64_t mask = uint64_t{1} << (pageNo % 64);
  word = value ? (word | mask) : (word & ~mask);
}

void TKivMemoryPageManager::AllocatePage(TKivPage& page) {
  int32_t pageNo = -1;
  // Full words are skipped; within a word the scan stops past highestPageNo_. With highest 5 and
  // only 3 clear among 0..5 it picks 3; with all set it falls through to 6.
  for (size_t w = 0; w < bits_.size() && pageNo < 0; ++w) {
    if (bits_[w] == ~uint64_t{0}) continue;
    for (int32_t b = 0; b < 64; ++b) {
      const int32_t n = static_cast<int32_t>(w) * 64 + b;
      if (n > highestPageNo_ || n >= bitCount_) break;
      if (((bits_[w] >> b) & 1U) == 0) {
        pageNo = n;
        break;
      }
    }
  }
  if (pageNo < 0) pageNo = highestPageNo_ + 1;
  if (pageNo >= bitCount_) {
    // Grows 50 bits at a time: number 50 with bitCount_ 50 makes it 100 and bits_ two words.
    bitCount_ += kGrowBy;
    bits_.resize((static_cast<size_t>(bitCount_) + 63) / 64, 0);
  }
  if (IsAllocated(pageNo)) KivRaise(20037, KivMsg::kNotReleasedPageAllocated);
  SetBit(pageNo, true);
  if (static_cast<size_t>(pageNo) >= store_.size()) {
    // At least pageNo + 1 buffers and at least kGrowBy more than now; the first page grows an
    // empty store to 50 buffers.
    const size_t target = std::max(static_cast<size_t>(pageNo) + 1, store_.size() + kGrowBy);
    store_.reserve(target);
    while (store_.size() < target) store_.emplace_back(static_cast<size_t>(kPageSize), true);
  }
  ++allocatedCount_;
  highestPageNo_ = std::max(highestPageNo_, pageNo);
  page.SetPageNo(pageNo);
  page.AttachBuffer(store_[static_cast<size_t>(pageNo)].data());
}

void TKivMemoryPageManager::FreePage(int32_t pageNo) {
  KIV_ASSERT(IsAllocated(pageNo));
  // An unallocated number leaves both the bit and allocatedCount_ as they are, so the count keeps
  // matching the set bits.
  if (!IsAllocated(pageNo)) return;
  SetBit(pageNo, false);
  --allocatedCount_;
}

void TKivMemoryPageManager::ReadPage(TKivPage& page) {
  if (!IsAllocated(page.PageNo())) KivRaise(10392, KivMsg::kNotReleasedPageAllocated);
  // No copy: the page works on the store's buffer itself, so changes land in the store at once.
  page.AttachBuffer(store_[static_cast<size_t>(page.PageNo())].data());
}

void TKivMemoryPageManager::WritePage(TKivPage& page) {
  if (!IsAllocated(page.PageNo())) KivRaise(10393, KivMsg::kNotReleasedPageAllocated);
  uint8_t* stored = store_[static_cast<size_t>(page.PageNo())].data();
  // Only a page on a private buffer (one grown by GrowBuffer) differs; its first kPageSize content
  // bytes go back, and reattaching drops the copy.
  if (page.Buffer() != stored) {
    std::memcpy(stored, page.Content(), static_cast<size_t>(kPageSize));
    page.AttachBuffer(stored);
  }
}
