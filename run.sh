#!/usr/bin/env bash
# Builds the Release programs into build/. With journal arguments it converts
# them on the command line (build/bin/tvx2t-cli) and says where the converted
# journal and the log went; without arguments it opens the conversion window.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kiv_ensure_packages

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build --target tvx2t-cli > /dev/null
# The window exists only where Qt 6 Widgets was found.
if [ $# -eq 0 ] && ninja -C build -t targets all | grep -q '^tvx2t:'; then
  cmake --build build --target tvx2t > /dev/null
fi

if [ $# -gt 0 ]; then
  exec build/bin/tvx2t-cli "$@"
fi
if [ -x build/bin/tvx2t ]; then
  exec build/bin/tvx2t
fi
echo "The conversion window (build/bin/tvx2t) needs Qt 6 Widgets; convert on the command line instead: ./run.sh JOURNAL.tvx" >&2
exit 1
