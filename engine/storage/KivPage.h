// Page objects and page managers: the store behind index pages. A table's
// B-tree indexes keep their tree pages here; the base manager caches clean
// pages and keeps, per session, the pages changed, allocated and freed until
// the table commits (or rolls back) the session's pages.
//
// Locking: every call runs under the lock of the table that owns the
// manager (write for changes, read for reads), so page contents change only
// while no reader holds a page. Readers of one table run side by side, so
// the manager's own mutex guards the page lists, use counts and counters
// (held only inside a call; page contents are read outside it).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "base/KivMemoryManager.h"
#include "base/KivThreadAnnotations.h"
#include "storage/KivStorageTypes.h"

class TKivPageManager;

// ---------------------------------------------------------------------------
// TKivPage: one page as a manager hands it out.
//
// Owner: its TKivPageManager (in the shared cache or in a session's dirty
// list). Callers hold a page only between GetPage/NewPage and PutPage.
//
// Buffer: HeaderSize() bytes reserved for the manager, then PageSize() bytes
// of page content (Content()). While OwnsBuffer() is false the page works
// directly on a buffer of the manager's store (not owned); a page that was
// grown, or whose manager reads into private memory, owns its buffer.
// BufferSize() may exceed HeaderSize() + PageSize() only after GrowBuffer;
// WritePage then stores the first PageSize() content bytes.
// ---------------------------------------------------------------------------
class TKivPage {
 public:
  // The list a page object currently belongs to.
  enum TListKind : uint8_t {
    plNone = 0,   // in no list: being created, or being discarded
    plCache = 1,  // the manager's shared cache of clean pages (and pages in use)
    plDirty = 2,  // the dirty list of Session()
  };

  TKivPage(int32_t pageSize, int32_t headerSize) : pageSize_(pageSize), headerSize_(headerSize) {}
  TKivPage(const TKivPage&) = delete;
  TKivPage& operator=(const TKivPage&) = delete;

  int32_t PageNo() const { return pageNo_; }  // -1 until the manager assigns one
  int32_t PageSize() const { return pageSize_; }
  int32_t HeaderSize() const { return headerSize_; }
  uint8_t* Buffer() const { return buffer_; }  // null until attached or created
  uint8_t* Content() const { return buffer_ + headerSize_; }
  int32_t BufferSize() const { return bufferSize_; }
  bool OwnsBuffer() const { return owned_.data() != nullptr; }
  bool Dirty() const { return dirty_; }
  void SetDirty() { dirty_ = true; }
  int32_t UseCount() const { return useCount_; }
  TKivSessionID Session() const { return session_; }
  TListKind List() const { return list_; }

  // Makes room for at least `size` bytes of content (a page briefly holding
  // one entry more than fits). The content so far is kept; the growth is
  // zero-filled. A page on the store's buffer switches to a private copy.
  // Fails with 20038 without a buffer and 20039 for a size below PageSize().
  void GrowBuffer(int32_t size);

  // --- for page managers only ---
  void SetPageNo(int32_t pageNo) { pageNo_ = pageNo; }
  // Works on a buffer of the store from now on; drops a private copy.
  // REQUIRES: buffer holds HeaderSize() + PageSize() bytes and outlives the page.
  void AttachBuffer(uint8_t* buffer);
  // A private, zero-filled buffer of HeaderSize() + PageSize() bytes.
  void CreateOwnBuffer();

 private:
  friend class TKivPageManager;  // use count, session and list membership

  int32_t pageNo_ = -1;
  int32_t pageSize_;
  int32_t headerSize_;
  uint8_t* buffer_ = nullptr;  // owned_.data() or a store buffer (not owned)
  int32_t bufferSize_ = 0;
  TKivMemBlock owned_;  // the private buffer, when the page owns one
  bool dirty_ = false;
  int32_t useCount_ = 0;
  TKivSessionID session_ = kNoSession;
  TListKind list_ = plNone;
};

// ---------------------------------------------------------------------------
// TKivPageManager: page handling common to every page store.
//
// Owner: the table data (a memory table owns a TKivMemoryPageManager).
// It owns every page object: clean pages sit in a shared cache of at most
// kCacheLimit unused pages (least recently put back first); a page changed
// or created by a session sits in that session's dirty list until
// CommitPages moves it to the cache. Numbers freed by a session are only
// noted (DeferFreePage) and released at commit, so a page that leaves a
// tree stays readable until then.
//
// Invariants: a page object is in exactly one list (cache or one session's
// dirty list); at most one page object per page number per dirty list; the
// cache holds more than kCacheLimit pages only while pages in use keep it
// from shrinking.
//
// Derived stores supply AllocatePage, FreePage, ReadPage and WritePage.
// ---------------------------------------------------------------------------
class TKivPageManager {
 public:
  static constexpr int32_t kCacheLimit = 30;

  TKivPageManager(int32_t pageSize, int32_t headerSize)
      : pageSize_(pageSize), headerSize_(headerSize) {}
  virtual ~TKivPageManager();
  TKivPageManager(const TKivPageManager&) = delete;
  TKivPageManager& operator=(const TKivPageManager&) = delete;

  int32_t PageSize() const { return pageSize_; }
  int32_t HeaderSize() const { return headerSize_; }

  // A new page with a fresh number: dirty, in use once by `session`, in the
  // session's dirty list. Fails with 20064 when the store assigned no number.
  TKivPage* NewPage(TKivSessionID session);
  // Notes the number as freed by the session; released at CommitPages.
  void DeferFreePage(TKivSessionID session, int32_t pageNo);
  // The page of that number for the session (its dirty copy, else the cached
  // one, else read from the store into the cache), in use once more. A page
  // in use by another session fails with 20090.
  TKivPage* GetPage(TKivSessionID session, int32_t pageNo);
  // Gives a page back. Fails with 20065 for a page without number, 20040 for
  // a page no longer in its list and 10665 when it was not in use. A cached
  // page that was made dirty moves to its session's dirty list.
  void PutPage(TKivPage* page);
  // Writes the session's dirty pages to the store and moves them to the
  // cache, then releases the numbers the session freed. Every dirty page
  // must be dirty (10822) and unused (10823).
  void CommitPages(TKivSessionID session);
  // Releases the numbers the session allocated and discards its dirty pages
  // (10820 not dirty, 10821 in use); freed numbers are forgotten. Changes
  // made on a store buffer in place are not undone (no store keeps a copy).
  void RollbackPages(TKivSessionID session);

  // --- statistics, for tests and tuning ---
  uint64_t GetPageCalls() const {
    TKivMutexLock guard(mutex_);
    return getPageCalls_;
  }
  int32_t CachedPageCount() const {
    TKivMutexLock guard(mutex_);
    return static_cast<int32_t>(cache_.size());
  }
  // Pages in the session's dirty list; 0 for a session without entry.
  int32_t DirtyPageCount(TKivSessionID session) const;

 protected:
  // Gives the page a number (and its buffer) from the store.
  virtual void AllocatePage(TKivPage& page) = 0;
  // Releases a number in the store.
  virtual void FreePage(int32_t pageNo) = 0;
  // Fills (or attaches) the buffer of a page object that has its number.
  virtual void ReadPage(TKivPage& page) = 0;
  // Stores the content of a changed page.
  virtual void WritePage(TKivPage& page) = 0;

  // Discards every page object and forgets all session lists (the owner
  // tearing the store down).
  void DiscardAllPages();

 private:
  using TPagePtr = std::unique_ptr<TKivPage>;

  // What one session has done since its last commit or rollback.
  struct TSessionPages {
    std::map<int32_t, TPagePtr> Dirty;  // by page number
    std::vector<int32_t> Allocated;
    std::vector<int32_t> Freed;
  };

  TSessionPages& SessionEntry(TKivSessionID session) KIV_REQUIRES(mutex_);
  std::list<TPagePtr>::iterator FindInCache(int32_t pageNo) KIV_REQUIRES(mutex_);
  std::list<TPagePtr>::iterator FindInCache(const TKivPage* page) KIV_REQUIRES(mutex_);
  // Drops unused pages from the front until at most kCacheLimit remain.
  void TrimCache() KIV_REQUIRES(mutex_);
  // Dirty pages are checked (notDirtyCode / inUseCode) and taken out.
  std::vector<TPagePtr> TakeDirtyPages(TSessionPages& entry, int32_t notDirtyCode,
                                       int32_t inUseCode) KIV_REQUIRES(mutex_);

  int32_t pageSize_;
  int32_t headerSize_;
  // Taken inside every call, never around a call into another object except
  // the store's own page functions.
  mutable TKivMutex mutex_;
  std::list<TPagePtr> cache_ KIV_GUARDED_BY(mutex_);
  std::map<TKivSessionID, TSessionPages> sessions_ KIV_GUARDED_BY(mutex_);
  uint64_t getPageCalls_ KIV_GUARDED_BY(mutex_) = 0;
};

// ---------------------------------------------------------------------------
// TKivMemoryPageManager: index pages of an in-memory table.
//
// Store: a bit array of allocated numbers (grown kGrowBy bits at a time) and
// one zero-filled kPageSize buffer per number ever reached (grown at least
// kGrowBy buffers at a time). Pages work directly on the store's buffers, so
// ReadPage copies nothing; WritePage copies back only a grown private copy.
//
// Owner: TKivMemoryTableData. Before destroying it the owner calls Release
// (every index dropped and committed); a destructor cannot report 20023.
// ---------------------------------------------------------------------------
class TKivMemoryPageManager : public TKivPageManager {
 public:
  static constexpr int32_t kPageSize = 4096;
  static constexpr int32_t kGrowBy = 50;

  TKivMemoryPageManager() : TKivPageManager(kPageSize, 0) {}
  // REQUIRES: Release was called, or no page is allocated.
  ~TKivMemoryPageManager() override;

  // Tears the store down: every page object and buffer goes. Fails with
  // 20023 "Index pages are not released" when numbers were still allocated
  // (the store is released all the same, so the destructor stays quiet).
  void Release();

  int32_t AllocatedPageCount() const { return allocatedCount_; }
  int32_t HighestPageNo() const { return highestPageNo_; }  // -1 before the first page
  bool IsAllocated(int32_t pageNo) const;

 protected:
  // Lowest clear number (else highest + 1); 20037 when its bit is set.
  void AllocatePage(TKivPage& page) override;
  void FreePage(int32_t pageNo) override;
  // 10392 for a number that is not allocated.
  void ReadPage(TKivPage& page) override;
  // 10393 for a number that is not allocated.
  void WritePage(TKivPage& page) override;

 private:
  void SetBit(int32_t pageNo, bool value);

  std::vector<uint64_t> bits_;       // bit n set: number n is allocated
  int32_t bitCount_ = 0;             // bits in use, a multiple of kGrowBy
  std::vector<TKivMemBlock> store_;  // buffer of page n at store_[n]
  int32_t highestPageNo_ = -1;
  int32_t allocatedCount_ = 0;
};
