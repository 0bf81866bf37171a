#!/usr/bin/env bash
# Fuzzes the journal conversion (fuzz/JournalFuzz.cpp) under ASan + UBSan with
# libFuzzer, at the lowest priority, one input at a time (one worker process
# that libFuzzer restarts after a finding, so a run goes on to its end).
#
#   scripts/fuzz-journal.sh [SECONDS]       default 1800
#
# Builds build-fuzz/ with clang (sanitizers kept, -O1 for speed), seeds from
# samples/, tests/data/tool/*.tvx and fuzz/regress_journal/, and grows its
# corpus in build-fuzz/corpus_journal. A finding lands as
# build-fuzz/crash-* (replay: build-fuzz/bin/tvx2t_journal_fuzz FILE); copy it
# into fuzz/regress_journal/ with the fix, where the tests replay it.
# Figures (executions, corpus size) are the last lines of
# build-fuzz/journal-fuzz.log.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-1800}"
build=build-fuzz
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DKIV_SANITIZE=ON -DKIV_FUZZ=ON \
    -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_GUI=OFF -DKIV_BUILD_BENCH=OFF >/dev/null
fi
nice -n 19 cmake --build "$build" -j2 --target tvx2t_journal_fuzz
mkdir -p "$build/corpus_journal" "$build/seeds_journal"
cp samples/*.tvx tests/data/tool/*.tvx "$build/seeds_journal/"
seeds=("$build/seeds_journal")
[ -d fuzz/regress_journal ] && seeds+=(fuzz/regress_journal)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
cd "$build"
nice -n 19 ./bin/tvx2t_journal_fuzz -fork=1 -ignore_crashes=1 -ignore_timeouts=1 \
  -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=8192 corpus_journal "${seeds[@]/#/../}" 2>&1 | tee journal-fuzz.log
