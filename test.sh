#!/usr/bin/env bash
# Builds everything with AddressSanitizer, UndefinedBehaviorSanitizer and
# -Werror into build-test/ and runs every test through CTest; then builds the
# engine's thread tests with ThreadSanitizer into build-tsan/ and runs them.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kiv_ensure_packages

cmake -S . -B build-test -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DKIV_SANITIZE=ON \
  -DKIV_WERROR=ON
cmake --build build-test
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build-test --output-on-failure -j "$(nproc)" --timeout 600

# The tests of sessions on several threads once more under ThreadSanitizer:
# only the engine and that test program are built here.
cmake -S . -B build-tsan -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DKIV_TSAN=ON \
  -DKIV_WERROR=ON \
  -DKIV_BUILD_GUI=OFF \
  -DKIV_BUILD_BENCH=OFF
cmake --build build-tsan --target kiv_thread_tests
(cd tests && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1${TSAN_OPTIONS:+ $TSAN_OPTIONS}" \
  ../build-tsan/tests/kiv_thread_tests)
