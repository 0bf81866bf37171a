// TKivMemoryManager: the process-wide allocator behind every engine buffer
// (value data, record buffers, slot arrays, bitmaps, pages). It counts the
// bytes in use and their peak, enforces an optional limit, and brackets every
// block with guard values so a stray write or a foreign pointer is caught
// when the block is freed.
//
// Block layout (the caller sees the address after the 9-byte header):
//
//   offset      size  field
//   0           4     caller's size in bytes
//   4           1     source: 1 = general heap, 2 = global allocator
//   5           4     leading guard  (kLeadGuard)
//   9           size  caller's bytes
//   9 + size    4     trailing guard (kTrailGuard)
//
// The header is not aligned beyond one byte; callers that store wider values
// in a block copy them with memcpy, as record buffers do anyway.
//
// Thread safety: one mutex guards the byte counters; the system allocators
// behind the two sources are thread-safe themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "base/KivThreadAnnotations.h"

class TKivMemoryManager {
 public:
  // The one instance of the process; created on first use, never destroyed
  // before other static engine objects that may still free blocks.
  static TKivMemoryManager& Instance();

  TKivMemoryManager(const TKivMemoryManager&) = delete;
  TKivMemoryManager& operator=(const TKivMemoryManager&) = delete;

  // REQUIRES: size > 0 (30286 otherwise). Fails with 30004 when a limit is
  // set and would be exceeded, 30015 when the system has no memory.
  uint8_t* Allocate(size_t size);
  uint8_t* AllocateZeroed(size_t size);
  // Moves the block to a new one of newSize bytes, keeping the common prefix;
  // block may be null (then it is a plain allocation).
  void Reallocate(uint8_t*& block, size_t newSize, bool zeroGrowth);
  // Frees a block from this allocator and sets the caller's pointer to null.
  // A null pointer is ignored.
  void Free(uint8_t*& block);
  // Size the caller asked for; 0 for null.
  static size_t BlockSize(const uint8_t* block);

  // The smaller of the limit (when set) and the free physical memory.
  uint64_t AvailableMemory() const;

  void SetLimit(uint64_t bytes);  // 0 = no limit
  uint64_t Limit() const;
  uint64_t BytesInUse() const;
  uint64_t PeakBytes() const;
  uint64_t AllocationCount() const;  // successful Allocate/AllocateZeroed/Reallocate calls
  uint64_t FreeCount() const;

  // Fault injection for the out-of-memory tests: the n-th allocation from
  // now (1 = the next) fails as if the system had no memory (30015), and
  // with `persistent` every one after it too, until the next call. 0 turns
  // it off, the state a process starts in. Costs one compare under the
  // counters' lock when off.
  void FailAllocation(uint64_t n, bool persistent = false);
  // Allocations that failed by FailAllocation since the process started.
  uint64_t InjectedFailures() const;

 private:
  TKivMemoryManager() = default;

  uint8_t* AllocateBlock(size_t size, bool zeroed, int32_t nativeZero, int32_t nativeLimit);

  mutable TKivMutex mutex_;  // a leaf: nothing else is taken under it
  uint64_t bytesInUse_ KIV_GUARDED_BY(mutex_) = 0;
  uint64_t peakBytes_ KIV_GUARDED_BY(mutex_) = 0;
  uint64_t limit_ KIV_GUARDED_BY(mutex_) = 0;
  uint64_t allocations_ KIV_GUARDED_BY(mutex_) = 0;
  uint64_t frees_ KIV_GUARDED_BY(mutex_) = 0;
  // Allocations left before the injected failure; 0 when none is armed.
  uint64_t failCountdown_ KIV_GUARDED_BY(mutex_) = 0;
  bool failPersistent_ KIV_GUARDED_BY(mutex_) = false;
  uint64_t injectedFailures_ KIV_GUARDED_BY(mutex_) = 0;
};

// Owns one block of the engine memory manager and frees it on every exit
// path. Moves, never copies.
class TKivMemBlock {
 public:
  TKivMemBlock() = default;
  explicit TKivMemBlock(size_t size, bool zeroed = false);
  ~TKivMemBlock() { Reset(); }
  TKivMemBlock(TKivMemBlock&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
  TKivMemBlock& operator=(TKivMemBlock&& other) noexcept;
  TKivMemBlock(const TKivMemBlock&) = delete;
  TKivMemBlock& operator=(const TKivMemBlock&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return TKivMemoryManager::BlockSize(data_); }
  explicit operator bool() const { return data_ != nullptr; }

  void Reset();                                    // frees the block
  void Resize(size_t newSize, bool zeroGrowth);    // keeps the common prefix
  uint8_t* Release();                              // gives up ownership
  void Adopt(uint8_t* block);                      // takes ownership of a manager block

 private:
  uint8_t* data_ = nullptr;
};
