#include "base/KivMemoryManager.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "base/KivConst.h"
#include "base/KivExcept.h"
#include "base/KivPhysicalMemory.h"

namespace {

constexpr size_t kHeaderSize = 9;
constexpr size_t kTrailerSize = 4;
constexpr size_t kOverhead = kHeaderSize + kTrailerSize;  // the "+ 13" of every block
constexpr uint32_t kLeadGuard = 0x4B49564Du;              // "KIVM"
constexpr uint32_t kTrailGuard = 0x454E4421u;             // "END!"
constexpr uint8_t kSourceHeap = 1;
constexpr uint8_t kSourceGlobal = 2;

// Small blocks and the mid-size band go to the general heap, the rest to the
// global allocator. On this platform both are the C heap; the source is still
// recorded so a corrupted header is detected.
uint8_t PickSource(size_t total) {
  if (total <= 726 || (total >= 64501 && total <= 1048576)) return kSourceHeap;
  return kSourceGlobal;
}

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

uint8_t* HeaderOf(const uint8_t* block) { return const_cast<uint8_t*>(block) - kHeaderSize; }

bool LeadGuardOk(const uint8_t* block) { return Load32(HeaderOf(block) + 5) == kLeadGuard; }
size_t SizeOf(const uint8_t* block) { return Load32(HeaderOf(block)); }

}  // namespace

TKivMemoryManager& TKivMemoryManager::Instance() {
  // Leaked on purpose: static engine objects may free blocks during exit.
  static TKivMemoryManager* instance = new TKivMemoryManager();
  return *instance;
}

uint8_t* TKivMemoryManager::AllocateBlock(size_t size, bool zeroed, int32_t nativeZero,
                                          int32_t nativeLimit) {
  if (size == 0) KivRaise(nativeZero, KivMsg::kCannotAllocateZero);
  if (size > UINT32_MAX - kOverhead) KivRaiseFmt(30015, KivMsg::kGetMemError, {"block too large"});
  {
    // Checked and charged in one step: two threads cannot both see room
    // for one block. A failed system allocation gives the charge back.
    TKivMutexLock lock(mutex_);
    if (failCountdown_ != 0 && --failCountdown_ == 0) {
      if (failPersistent_) failCountdown_ = 1;
      ++injectedFailures_;
      KivRaiseFmt(30015, KivMsg::kGetMemError, {"out of memory"});
    }
    if (limit_ != 0 && bytesInUse_ + size > limit_)
      KivRaiseFmt(nativeLimit, KivMsg::kMemoryLimitExceeded, {static_cast<long long>(limit_)});
    bytesInUse_ += size;
    if (bytesInUse_ > peakBytes_) peakBytes_ = bytesInUse_;
  }
  size_t total = size + kOverhead;
  uint8_t source = PickSource(total);
  void* raw = zeroed ? std::calloc(1, total) : std::malloc(total);
  if (raw == nullptr) {
    {
      TKivMutexLock lock(mutex_);
      bytesInUse_ -= size;
    }
    KivRaiseFmt(30015, KivMsg::kGetMemError, {"out of memory"});
  }
  auto* header = static_cast<uint8_t*>(raw);
  Store32(header, static_cast<uint32_t>(size));
  header[4] = source;
  Store32(header + 5, kLeadGuard);
  Store32(header + kHeaderSize + size, kTrailGuard);
  {
    TKivMutexLock lock(mutex_);
    ++allocations_;
  }
  return header + kHeaderSize;
}

uint8_t* TKivMemoryManager::Allocate(size_t size) { return AllocateBlock(size, false, 30286, 30004); }

uint8_t* TKivMemoryManager::AllocateZeroed(size_t size) {
  return AllocateBlock(size, true, 30286, 30004);
}

void TKivMemoryManager::Reallocate(uint8_t*& block, size_t newSize, bool zeroGrowth) {
  if (block != nullptr && !LeadGuardOk(block)) KivRaise(30002, KivMsg::kInvalidPointer);
  size_t oldSize = block ? SizeOf(block) : 0;
  uint8_t* fresh = AllocateBlock(newSize, false, 30286, 30004);
  size_t common = oldSize < newSize ? oldSize : newSize;
  if (common) std::memcpy(fresh, block, common);
  if (zeroGrowth && newSize > oldSize) std::memset(fresh + oldSize, 0, newSize - oldSize);
  try {
    Free(block);
  } catch (const EKivException& e) {
    uint8_t* undo = fresh;
    Free(undo);
    KivRaiseFmt(30014, KivMsg::kReallocMemError, {e.what()});
  }
  block = fresh;
}

void TKivMemoryManager::Free(uint8_t*& block) {
  if (block == nullptr) return;
  if (!LeadGuardOk(block)) KivRaise(30001, KivMsg::kInvalidPointer);
  uint8_t* header = HeaderOf(block);
  size_t size = Load32(header);
  uint8_t source = header[4];
  if (source != kSourceHeap && source != kSourceGlobal)
    KivRaiseFmt(30340, KivMsg::kUnknownGetMemMethod, {static_cast<int>(source)});
  bool trailOk = Load32(header + kHeaderSize + size) == kTrailGuard;
  {
    TKivMutexLock lock(mutex_);
    bytesInUse_ -= size;
    ++frees_;
  }
  // Spoil the guard first so a second Free of the same pointer is reported,
  // not passed to the C heap twice (as far as the memory is still readable).
  Store32(header + 5, 0);
  std::free(header);
  block = nullptr;
  if (!trailOk) KivRaise(30137, KivMsg::kMemoryOverrun);
}

size_t TKivMemoryManager::BlockSize(const uint8_t* block) {
  if (block == nullptr) return 0;
  if (!LeadGuardOk(block)) KivRaise(30005, KivMsg::kInvalidPointer);
  return SizeOf(block);
}

uint64_t TKivMemoryManager::AvailableMemory() const {
  uint64_t freeMemory = KivBase::FreePhysicalMemory();
  uint64_t limit = Limit();
  if (limit == 0) return freeMemory;
  return limit < freeMemory ? limit : freeMemory;
}

void TKivMemoryManager::SetLimit(uint64_t bytes) {
  TKivMutexLock lock(mutex_);
  limit_ = bytes;
}
uint64_t TKivMemoryManager::Limit() const {
  TKivMutexLock lock(mutex_);
  return limit_;
}
uint64_t TKivMemoryManager::BytesInUse() const {
  TKivMutexLock lock(mutex_);
  return bytesInUse_;
}
uint64_t TKivMemoryManager::PeakBytes() const {
  TKivMutexLock lock(mutex_);
  return peakBytes_;
}
uint64_t TKivMemoryManager::AllocationCount() const {
  TKivMutexLock lock(mutex_);
  return allocations_;
}
void TKivMemoryManager::FailAllocation(uint64_t n, bool persistent) {
  TKivMutexLock lock(mutex_);
  failCountdown_ = n;
  failPersistent_ = persistent;
}
uint64_t TKivMemoryManager::InjectedFailures() const {
  TKivMutexLock lock(mutex_);
  return injectedFailures_;
}
uint64_t TKivMemoryManager::FreeCount() const {
  TKivMutexLock lock(mutex_);
  return frees_;
}

TKivMemBlock::TKivMemBlock(size_t size, bool zeroed)
    : data_(zeroed ? TKivMemoryManager::Instance().AllocateZeroed(size)
                   : TKivMemoryManager::Instance().Allocate(size)) {}

TKivMemBlock& TKivMemBlock::operator=(TKivMemBlock&& other) noexcept {
  if (this != &other) {
    Reset();
    data_ = other.data_;
    other.data_ = nullptr;
  }
  return *this;
}

void TKivMemBlock::Reset() {
  if (data_ == nullptr) return;
  // Freeing fails only on a corrupted block (an overrun is detected after the
  // block went back to the heap). Reset runs in destructors, which must not
  // throw; the debug build stops on it, the release build drops the report.
  try {
    TKivMemoryManager::Instance().Free(data_);
  } catch (const EKivException&) {
    data_ = nullptr;
    KIV_ASSERT(!"engine memory block corrupted");
  }
}

void TKivMemBlock::Resize(size_t newSize, bool zeroGrowth) {
  TKivMemoryManager::Instance().Reallocate(data_, newSize, zeroGrowth);
}

uint8_t* TKivMemBlock::Release() {
  uint8_t* p = data_;
  data_ = nullptr;
  return p;
}

void TKivMemBlock::Adopt(uint8_t* block) {
  Reset();
  data_ = block;
}
