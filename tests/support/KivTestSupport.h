// Small helpers shared by the test suites.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/KivExcept.h"

// Runs fn and answers the native number of the engine failure it raised (0
// when it raised none); the message goes to *message when asked for.
template <typename Fn>
int32_t KivNativeErrorOf(Fn&& fn, std::string* message = nullptr) {
  try {
    fn();
  } catch (const EKivException& e) {
    if (message) *message = e.what();
    return e.NativeError();
  }
  return 0;
}

// The native number of the engine or dataset error fn raised (0 for none,
// -1 for a dataset error without one); its text goes to `message`. A dataset
// error carries the engine's number at the end of its text.
template <typename Fn>
int32_t KivStatementErrorOf(Fn&& fn, std::string& message) {
  try {
    fn();
  } catch (const EKivException& e) {
    message = e.what();
    return e.NativeError();
  } catch (const EKivDatabaseError& e) {
    message = e.what();
    const size_t at = message.rfind("Native error: ");
    return at == std::string::npos ? -1 : std::atoi(message.c_str() + at + 14);
  }
  return 0;
}

// One of the engine's out-of-memory errors, raised or carried inside the
// error of the operation it stopped: the limit (30004), the system (30015),
// a value copy (30054, which names no cause) or a reallocation (30014). The
// in-memory table turns a failure while it grows its slots into a refused
// insert, whose text names the table and no cause.
inline bool KivIsOutOfMemory(int32_t native, const std::string& message) {
  const char* const kTexts[] = {"Memory limit exceeded (Limit = ", "GetMem error: out of memory",
                                "Cannot copy data into new memory",
                                "ReallocMem error: ", "Error adding record, table name = "};
  if (native == 0) return false;
  for (const char* text : kTexts)
    if (message.find(text) != std::string::npos) return true;
  return false;
}
