#!/usr/bin/env bash
# Soak run of the conversion (tests/soak/ConversionSoak.cpp): generated
# journals converted again and again through one TConversion, then through
# the window on Qt's offscreen platform; outputs must stay byte-identical and
# engine memory return to its level after every run. Manual, not in CI.
#
#   scripts/soak.sh [SECONDS]     default 300 (half per phase)
#
# Builds a Release build into build-soak/ (only the soak program) at low
# priority; the figures are printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"
build=build-soak
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_BENCH=OFF >/dev/null
fi
nice -n 10 cmake --build "$build" -j2 --target tvx2t_soak
QT_QPA_PLATFORM=offscreen nice -n 10 "$build/tests/tvx2t_soak" "$seconds"
