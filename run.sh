#!/usr/bin/env bash
# Builds the Release programs into build/ and starts the desktop tool with the
# journals given on the command line.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kiv_ensure_packages

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build

if [ -x build/bin/tvx2t ]; then
  exec build/bin/tvx2t "$@"
fi
echo "Built the engine and the tool's units into build/; the conversion window (build/bin/tvx2t) is not part of this build yet."
