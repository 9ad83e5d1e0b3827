#!/usr/bin/env bash
# Builds and starts the screensaver on the current display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target Zarnic.scr
exec build/screensaver/Zarnic.scr
