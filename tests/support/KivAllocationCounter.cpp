#include "support/KivAllocationCounter.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

// ---------------------------------------------------------------------------
// Counting replacement of the global allocation functions, for the tests that
// prove the comparison road allocates nothing. Everything forwards to
// malloc/free, which the sanitizers intercept, so ASan still sees every block.
// ---------------------------------------------------------------------------
namespace {
std::atomic<uint64_t> gGlobalNewCalls{0};

// The injected failure of this thread: calls left before it (0: none armed).
// Plain thread-locals of the executable need no allocation to reach.
thread_local uint64_t tFailCountdown = 0;
thread_local bool tFailPersistent = false;
thread_local uint64_t tCalls = 0;
thread_local uint64_t tFailures = 0;

}  // namespace

// Where an injected failure happens: a debugger's breakpoint here stops at
// the allocation that fails, with its caller on the stack.
[[gnu::noinline]] void KivGlobalNewFailed() { asm volatile(""); }

namespace {

// Counts the call; answers true when this one is to fail.
bool CountCall() {
  gGlobalNewCalls.fetch_add(1, std::memory_order_relaxed);
  ++tCalls;
  if (tFailCountdown == 0) return false;
  if (tFailCountdown > 1) {
    --tFailCountdown;
    return false;
  }
  if (!tFailPersistent) tFailCountdown = 0;
  ++tFailures;
  KivGlobalNewFailed();
  return true;
}

void* CountedAlloc(std::size_t size) {
  if (CountCall()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* CountedAlignedAlloc(std::size_t size, std::align_val_t align) {
  if (CountCall()) return nullptr;
  const std::size_t a = static_cast<std::size_t>(align);
  const std::size_t rounded = ((size == 0 ? 1 : size) + a - 1) / a * a;
  return std::aligned_alloc(a, rounded);
}
}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
  if (void* p = CountedAlloc(size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
  if (void* p = CountedAlloc(size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAlloc(size);
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAlloc(size);
}
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t align) {
  if (void* p = CountedAlignedAlloc(size, align)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size, std::align_val_t align) {
  if (void* p = CountedAlignedAlloc(size, align)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t align,
                                     const std::nothrow_t&) noexcept {
  return CountedAlignedAlloc(size, align);
}
[[gnu::noinline]] void* operator new[](std::size_t size, std::align_val_t align,
                                       const std::nothrow_t&) noexcept {
  return CountedAlignedAlloc(size, align);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t,
                                         const std::nothrow_t&) noexcept {
  std::free(p);
}

uint64_t KivGlobalNewCalls() {
  return gGlobalNewCalls.load(std::memory_order_relaxed);
}

void KivFailGlobalNew(uint64_t n, bool persistent) {
  tFailCountdown = n;
  tFailPersistent = persistent;
}

uint64_t KivThreadGlobalNewCalls() { return tCalls; }
uint64_t KivThreadGlobalNewFailures() { return tFailures; }
