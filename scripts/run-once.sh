#!/usr/bin/env bash
# Runs PROGRAM on the current X display, saves a screenshot of the screen to
# SHOT after three seconds, presses a key and says how the program ended.
# Exits 0 only when the program ran until the key, then ended on it with
# status 0 (scripts/run.sh runs this on a virtual X server).
# Usage: scripts/run-once.sh PROGRAM SHOT
set -uo pipefail
program=$1 shot=$2
name=$(basename "$program")

"$program" &
pid=$!
running() { kill -0 "$pid" 2>/dev/null; }
# Waits up to $1 tenths of a second for the program to end.
wait_end() { for _ in $(seq "$1"); do running || return 0; sleep 0.1; done; ! running; }
reap() { status=0; wait "$pid" || status=$?; }

if wait_end 30; then
  reap
  echo "$name failed at start: it ended by itself with exit status $status." >&2
  exit 1
fi
failed=0
if import -window root "$shot"; then
  echo "Screenshot after 3 seconds: $shot"
else
  echo "Could not save a screenshot to $shot." >&2
  failed=1
fi
xdotool key space
if ! wait_end 50; then
  kill "$pid" 2>/dev/null
  wait_end 20 || kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  echo "$name did not end on the key press; stopped it." >&2
  exit 1
fi
reap
if ((status != 0)); then
  echo "$name failed: it ended after the key press with exit status $status." >&2
  exit 1
fi
echo "$name ended on the key press with exit status 0."
exit $failed
