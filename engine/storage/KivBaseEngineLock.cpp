#include <thread>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "storage/KivBaseEngine.h"

namespace {
constexpr uint32_t kMaxNesting = 64;
}

TKivReadWriteThreadSyncByCriticalSections::THolder*
TKivReadWriteThreadSyncByCriticalSections::FindHolder(std::thread::id id) {
  for (THolder& h : holders_)
    if (h.Thread == id) return &h;
  return nullptr;
}

const TKivReadWriteThreadSyncByCriticalSections::THolder*
TKivReadWriteThreadSyncByCriticalSections::FindHolder(std::thread::id id) const {
  for (const THolder& h : holders_)
    if (h.Thread == id) return &h;
  return nullptr;
}

void TKivReadWriteThreadSyncByCriticalSections::Wait() {
  ++waiters_;
  changed_.wait(mutex_);
  --waiters_;
}

void TKivReadWriteThreadSyncByCriticalSections::Acquire(bool write) {
  const std::thread::id self = std::this_thread::get_id();
  TKivMutexLock guard(mutex_);
  THolder* mine = FindHolder(self);
  if (mine != nullptr && mine->Depth >= kMaxNesting)
    KivRaiseFmt(11639, KivMsg::kLockNestingTooDeep, {static_cast<int>(kMaxNesting)});
  if (!write) {
    // A thread that already holds the lock reads on at once: making it queue
    // behind a waiting writer would deadlock, as that writer waits for it.
    if (mine == nullptr) {
      while (writer_ != std::thread::id() || waitingWriters_ > 0) Wait();
    }
  } else if (writer_ != self) {
    if (mine != nullptr) {
      // An upgrade waits until the other readers leave. Two readers waiting
      // so would wait for each other forever: only one may wait, the next
      // one is refused and must let go of its read.
      if (upgrader_ != std::thread::id()) KivRaise(11644, KivMsg::kLockUpgradeWouldDeadlock);
      upgrader_ = self;
      ++waitingWriters_;
      while (holders_.size() > 1) Wait();
      --waitingWriters_;
      upgrader_ = std::thread::id();
    } else {
      ++waitingWriters_;
      while (!holders_.empty()) Wait();
      --waitingWriters_;
    }
    mine = FindHolder(self);
  }
  if (mine == nullptr) {
    holders_.push_back(THolder{self, 0, 0, 0});
    mine = &holders_.back();
  }
  if (write) {
    mine->Modes |= uint64_t{1} << mine->Depth;
    ++mine->Writes;
    writer_ = self;
  }
  ++mine->Depth;
}

void TKivReadWriteThreadSyncByCriticalSections::ReleaseHold() {
  const std::thread::id self = std::this_thread::get_id();
  TKivMutexLock guard(mutex_);
  THolder* mine = FindHolder(self);
  if (mine == nullptr || mine->Depth == 0)
    KivRaiseFmt(11638, KivMsg::kInvalidItemNumber, {-1, static_cast<int>(holders_.size())});
  --mine->Depth;
  bool wake = false;
  const uint64_t bit = uint64_t{1} << mine->Depth;
  if (mine->Modes & bit) {
    mine->Modes &= ~bit;
    writeHoldsEnded_.fetch_add(1, std::memory_order_release);
    if (--mine->Writes == 0) {
      writer_ = std::thread::id();
      wake = true;
    }
  }
  if (mine->Depth == 0) {
    // Swap-remove keeps the vector's capacity: no allocation on the next hold.
    *mine = holders_.back();
    holders_.pop_back();
    wake = true;
  }
  // Waiting readers wait for the writer to leave, writers for the holders
  // to leave (an upgrader for all but itself).
  if (wake && waiters_ > 0) changed_.notify_all();
}

int32_t TKivReadWriteThreadSyncByCriticalSections::HolderThreadCount() const {
  TKivMutexLock guard(mutex_);
  return static_cast<int32_t>(holders_.size());
}

int32_t TKivReadWriteThreadSyncByCriticalSections::CurrentThreadHoldCount() const {
  TKivMutexLock guard(mutex_);
  const THolder* mine = FindHolder(std::this_thread::get_id());
  return mine == nullptr ? 0 : static_cast<int32_t>(mine->Depth);
}

bool TKivReadWriteThreadSyncByCriticalSections::IsWriteHeldByCurrentThread() const {
  TKivMutexLock guard(mutex_);
  return writer_ == std::this_thread::get_id();
}

bool TKivReadWriteThreadSyncByCriticalSections::IsWriteHeldByOtherThread() const {
  TKivMutexLock guard(mutex_);
  return writer_ != std::thread::id() && writer_ != std::this_thread::get_id();
}

int32_t TKivReadWriteThreadSyncByCriticalSections::WaitingWriterCount() const {
  TKivMutexLock guard(mutex_);
  return waitingWriters_;
}
