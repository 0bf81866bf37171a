// Counts the calls of the global allocation functions (operator new in all
// its forms) made by the program this is linked into. Linking the
// kiv_test_support library replaces those functions with counting ones that
// forward to malloc/free, so the sanitizers still see every block. Used to
// show that a code path allocates nothing, and to make the C++ allocator run
// out of memory on purpose.
#pragma once

#include <cstdint>

uint64_t KivGlobalNewCalls();

// Fault injection for the out-of-memory tests, per thread: the n-th call of
// operator new on the calling thread from now (1 = the next) fails as if
// the system had no memory (std::bad_alloc; the nothrow forms answer null),
// and with `persistent` every call after it too, until the next call of
// this function. 0 turns it off, the state every thread starts in. Other
// threads allocate as usual.
void KivFailGlobalNew(uint64_t n, bool persistent = false);
// Calls of operator new on the calling thread since it started, failed ones
// included, and those that failed by KivFailGlobalNew.
uint64_t KivThreadGlobalNewCalls();
uint64_t KivThreadGlobalNewFailures();
