#!/usr/bin/env bash
# Builds and starts the screensaver on the current display. Where there is
# no display it runs it on a virtual X server (Xvfb) instead, saves a
# screenshot after a few seconds and ends it with a key press
# (scripts/run-once.sh); the exit status is then 0 only when it ran and
# ended on the key.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target Zarnic.scr
program=$PWD/build/screensaver/Zarnic.scr

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec "$program"
fi

shot=$PWD/out/zarnic-screenshot.png
mkdir -p "$(dirname "$shot")"
echo "No display here (DISPLAY is not set): running Zarnic.scr on a virtual X server (Xvfb)."
# -noreset: the server stays as it is while clients come and go (a reset
# refuses the connections made while it runs).
xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp -noreset" bash scripts/run-once.sh "$program" "$shot"
