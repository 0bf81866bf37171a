// Counts the calls of the global allocation functions (operator new in all
// its forms) made by the program this is linked into. Linking the
// kiv_test_support library replaces those functions with counting ones that
// forward to malloc/free, so the sanitizers still see every block. Used to
// show that a code path allocates nothing.
#pragma once

#include <cstdint>

uint64_t KivGlobalNewCalls();
