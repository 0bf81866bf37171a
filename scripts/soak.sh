#!/usr/bin/env bash
# Soak run of the conversion (tests/soak/ConversionSoak.cpp): generated
# journals of about 200, 2 000 and 20 000 lines converted again and again
# through one TConversion, then through the window on Qt's offscreen
# platform, each journal in a block of its own for an equal share of the
# time. Every run's outputs must be byte-identical to the journal's first
# run, the engine memory after every run the level of the block's first run,
# and the heap in use must not grow after the block's second run.
# Manual, not in CI.
#
#   scripts/soak.sh [SECONDS [LINES...]]     default 600 s; 200 2000 20000 lines
#
# Builds a Release build into build-soak/ (only the soak program) at low
# priority, then prints one row per journal and phase: runs, seconds, runs
# whose outputs differed, engine bytes in use before the block, after its
# first run and at its end, and resident KiB (after giving free heap memory
# back) before, after the first and second run, at the end and at most,
# and under it the heap KiB in use after the second run, at the end and at most.
# Exit status 1 on any difference or growth.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true
build=build-soak
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_BENCH=OFF >/dev/null
fi
nice -n 10 cmake --build "$build" -j2 --target tvx2t_soak
# The offscreen platform's notes on what it cannot do are not the soak's.
QT_QPA_PLATFORM=offscreen nice -n 10 "$build/tests/tvx2t_soak" "$seconds" "$@" \
  2> >(grep -v '^This plugin does not support' >&2)
