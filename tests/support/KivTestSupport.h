// Small helpers shared by the test suites.
#pragma once

#include <cstdint>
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
