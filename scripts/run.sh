#!/usr/bin/env bash
# Builds and starts the screensaver on the current display. Where there is
# no display it runs it on a virtual X server (Xvfb) instead, saves a
# screenshot after a few seconds and ends it with a key press.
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
xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" bash -c '
  program=$1 shot=$2
  "$program" & pid=$!
  sleep 3
  import -window root "$shot"
  xdotool key space
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null && echo "Zarnic.scr did not end on the key; stopped it."
  status=0; wait "$pid" || status=$?
  echo "Zarnic.scr ended on a key press with exit status $status."
' _ "$program" "$shot"
echo "Screenshot after 3 seconds: $shot"
