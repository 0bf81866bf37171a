// See KivSmallObjects.h.
#include "base/KivSmallObjects.h"

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KIV_SMALL_OBJECTS_DIRECT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIV_SMALL_OBJECTS_DIRECT 1
#endif
#endif

namespace KivSmallObjects {

#ifdef KIV_SMALL_OBJECTS_DIRECT

void* Allocate(std::size_t size) {
  return ::operator new(size);
}

void Free(void* p, std::size_t size) noexcept {
  ::operator delete(p, size);
}

#else

namespace {

constexpr std::size_t kGrain = 16;
constexpr std::size_t kLargest = 512;  // larger blocks go to the heap
constexpr std::size_t kClasses = kLargest / kGrain;
constexpr int kKeptPerClass = 4096;  // bounds what a thread holds on to

struct TFreeBlock {
  TFreeBlock* next;
};

class TLists {
 public:
  TLists() { alive = true; }
  ~TLists() {
    alive = false;
    for (TFreeBlock*& head : heads_) {
      while (head != nullptr) {
        TFreeBlock* block = head;
        head = block->next;
        ::operator delete(block);
      }
    }
  }

  void* Take(std::size_t c) {
    TFreeBlock* block = heads_[c];
    if (block == nullptr) return nullptr;
    heads_[c] = block->next;
    --counts_[c];
    return block;
  }

  bool Keep(void* p, std::size_t c) {
    if (counts_[c] >= kKeptPerClass) return false;
    auto* block = static_cast<TFreeBlock*>(p);
    block->next = heads_[c];
    heads_[c] = block;
    ++counts_[c];
    return true;
  }

  // Set while this thread's lists exist: objects destroyed after them (at
  // the thread's or the program's end) go straight to the heap. A plain
  // flag, so it may be read after the lists are gone.
  static thread_local bool alive;

 private:
  TFreeBlock* heads_[kClasses] = {};
  int counts_[kClasses] = {};
};

thread_local bool TLists::alive = false;

TLists& Lists() {
  thread_local TLists lists;
  return lists;
}

// The class of a size: every size in it is served by a block of the
// class's largest size.
std::size_t ClassOf(std::size_t size) {
  return (size + kGrain - 1) / kGrain - 1;
}

}  // namespace

void* Allocate(std::size_t size) {
  if (size == 0 || size > kLargest) return ::operator new(size);
  const std::size_t c = ClassOf(size);
  if (void* p = Lists().Take(c)) return p;
  return ::operator new((c + 1) * kGrain);
}

void Free(void* p, std::size_t size) noexcept {
  if (p == nullptr) return;
  if (size == 0 || size > kLargest) {
    ::operator delete(p);
    return;
  }
  if (TLists::alive && Lists().Keep(p, ClassOf(size))) return;
  ::operator delete(p);
}

#endif

}  // namespace KivSmallObjects
