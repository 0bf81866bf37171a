#include <thread>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "storage/KivBaseEngine.h"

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

void TKivReadWriteThreadSyncByCriticalSections::Acquire(bool write) {
  const std::thread::id self = std::this_thread::get_id();
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      THolder* mine = FindHolder(self);
      bool granted;
      if (write) {
        // No other thread may hold it in any mode.
        granted = holders_.empty() || (holders_.size() == 1 && mine != nullptr);
      } else {
        granted = writer_ == std::thread::id() || writer_ == self;
      }
      if (granted) {
        if (mine == nullptr) {
          holders_.push_back(THolder{self, 0, 0, 0});
          mine = &holders_.back();
        }
        if (mine->Depth >= 64) KivRaiseFmt(11639, KivMsg::kLockNestingTooDeep, {64});
        if (write) {
          mine->Modes |= uint64_t{1} << mine->Depth;
          ++mine->Writes;
          writer_ = self;
        }
        ++mine->Depth;
        return;
      }
    }
    // The zero-length sleep of the wait loop: give the holder the processor.
    std::this_thread::yield();
  }
}

void TKivReadWriteThreadSyncByCriticalSections::Release() {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(mutex_);
  THolder* mine = FindHolder(self);
  if (mine == nullptr || mine->Depth == 0)
    KivRaiseFmt(11638, KivMsg::kInvalidItemNumber, {-1, static_cast<int>(holders_.size())});
  --mine->Depth;
  const uint64_t bit = uint64_t{1} << mine->Depth;
  if (mine->Modes & bit) {
    mine->Modes &= ~bit;
    if (--mine->Writes == 0) writer_ = std::thread::id();
  }
  if (mine->Depth == 0) {
    // Swap-remove keeps the vector's capacity: no allocation on the next hold.
    *mine = holders_.back();
    holders_.pop_back();
  }
}

int32_t TKivReadWriteThreadSyncByCriticalSections::HolderThreadCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return static_cast<int32_t>(holders_.size());
}

int32_t TKivReadWriteThreadSyncByCriticalSections::CurrentThreadHoldCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  const THolder* mine = FindHolder(std::this_thread::get_id());
  return mine == nullptr ? 0 : static_cast<int32_t>(mine->Depth);
}

bool TKivReadWriteThreadSyncByCriticalSections::IsWriteHeldByCurrentThread() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return writer_ == std::this_thread::get_id();
}

bool TKivReadWriteThreadSyncByCriticalSections::IsWriteHeldByOtherThread() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return writer_ != std::thread::id() && writer_ != std::this_thread::get_id();
}
