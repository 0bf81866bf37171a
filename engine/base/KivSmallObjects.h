// Free lists for the small objects a statement makes and drops by the dozen
// (definitions copied into every cursor, expression nodes, dataset fields).
// The general heap keeps only a few freed blocks of a size at hand, so a
// statement that frees thirty definitions and the next that makes thirty
// again went through its slow path every time.
//
// Each thread keeps its own lists (no locking); a block freed by another
// thread than the one that took it simply joins that thread's lists. The
// lists are bounded, and given back when their thread ends. Under the
// address sanitizer every block goes straight to the heap, so that use
// after free is still caught.
#pragma once

#include <cstddef>

namespace KivSmallObjects {

// Like ::operator new(size): throws std::bad_alloc when memory is out.
void* Allocate(std::size_t size);
// REQUIRES: p came from Allocate with the same size (or is null).
void Free(void* p, std::size_t size) noexcept;

}  // namespace KivSmallObjects

// Base of classes whose objects come from the free lists. A class with a
// virtual destructor gets the size of the most derived object on delete,
// which is the size it was allocated with.
class TKivSmallObject {
 public:
  static void* operator new(std::size_t size) { return KivSmallObjects::Allocate(size); }
  static void operator delete(void* p, std::size_t size) noexcept {
    KivSmallObjects::Free(p, size);
  }
};
