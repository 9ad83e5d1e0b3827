#!/usr/bin/env bash
# Soak: runs the animation for a long while on a virtual X server (Xvfb) and
# samples the process every 10 seconds: resident memory, open file
# descriptors and the X resources of its client (windows, GCs, pixmaps,
# pictures, bytes). Not part of CI.
#
#   scripts/soak.sh [MINUTES] [harness|program|both]
#
# harness: build-soak/zarnic-soak (fuzz/soak) plays a GIF of 240 frames with
#          MinFrameDelay 10 through the control, stretched over the screen.
# program: the screensaver itself ($BUILD/screensaver/Zarnic.scr) with its
#          embedded GIF (15 frames, its stored MinFrameDelay of 50), ended
#          by a key at the end as a user would.
# Default: 10 minutes, both at once (each on its own X server). BUILD (the
# program's build folder) defaults to build; the harness builds in build-soak.
#
# Writes out/soak/NAME.csv (seconds, rss_kb, fds, windows, gcs, pixmaps,
# pictures, x_bytes) and a summary: the resident memory growth from the
# first minute to the end must stay below 1 MB and the descriptors and X
# resources must not grow; the exit status says whether they did.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
what=${2:-both}
bash scripts/deps.sh soak >/dev/null
build=${BUILD:-build}
out=$PWD/out/soak
mkdir -p "$out"

if [[ $what == harness || $what == both ]]; then
  cmake -S fuzz/soak -B build-soak -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-soak -j"$(nproc)" --target zarnic-soak >/dev/null
fi
if [[ $what == program || $what == both ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target Zarnic.scr >/dev/null
fi

# Runs one program under its own Xvfb for the given minutes, sampling it
# (-noreset: the server stays as it is while the samplers come and go).
soak() {
  local name=$1 program=$2 endkey=$3
  xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp -noreset" bash -c '
    set -u
    name=$1 program=$2 endkey=$3 seconds=$4 csv=$5 log=$6
    "$program" >"$log" 2>&1 & pid=$!
    # The X resources of every client but the server itself and xrestop.
    xres() {
      xrestop -b -m 1 2>/dev/null | awk "
        /^[0-9]+ - / { skip = (\$3 == \"xrestop\"); base = \"\" }
        /res_base/ { base = \$3; if (base == \"0\") skip = 1 }
        !skip && /windows/ { w += \$3 } !skip && /GCs/ { g += \$3 }
        !skip && /pixmaps/ { p += \$3 } !skip && /pictures/ { q += \$3 }
        !skip && /total bytes/ { gsub(\"~\", \"\", \$4); b += \$4 }
        END { printf \"%d,%d,%d,%d,%d\", w, g, p, q, b }"
    }
    echo "seconds,rss_kb,fds,windows,gcs,pixmaps,pictures,x_bytes" >"$csv"
    start=$SECONDS
    while (( SECONDS - start <= seconds )); do
      kill -0 "$pid" 2>/dev/null || { echo "$name: ended on its own after $((SECONDS - start)) s" >&2; exit 1; }
      rss=$(awk "/^VmRSS/ { print \$2 }" /proc/$pid/status)
      fds=$(ls /proc/$pid/fd | wc -l)
      echo "$((SECONDS - start)),$rss,$fds,$(xres)" >>"$csv"
      sleep 10
    done
    if [[ $endkey == key ]]; then xdotool key space; else kill -TERM "$pid"; fi
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    status=0; wait "$pid" || status=$?
    echo "$name: ended with status $status" >&2
    exit $status
  ' _ "$name" "$program" "$endkey" "$((minutes * 60))" "$out/$name.csv" "$out/$name.log"
}

# The verdict from a CSV: growth after the first minute, descriptors, X resources.
verdict() {
  awk -F, -v name="$1" '
    NR == 1 { next }
    $1 >= 60 && !base { base = 1; rss0 = $2; fds0 = $3; x0 = $4 "," $5 "," $6 "," $7 }
    base { rss = $2; if ($2 > peak) peak = $2; if ($3 != fds0) fdsmoved = 1; if ($4 "," $5 "," $6 "," $7 != x0) xmoved = 1; xb = $8 }
    END {
      growth = rss - rss0
      printf "%s: rss at 1 min %d kB, at end %d kB (growth %d kB, peak %d kB); fds %d%s; X windows,GCs,pixmaps,pictures %s%s (%d bytes)\n",
             name, rss0, rss, growth, peak, fds0, fdsmoved ? " (changed)" : " (steady)", x0, xmoved ? " (changed)" : " (steady)", xb
      exit !(growth < 1024 && !fdsmoved && !xmoved)
    }' "$out/$1.csv"
}

pids=()
[[ $what == harness || $what == both ]] && { soak harness "$PWD/build-soak/zarnic-soak" term & pids+=($!); }
[[ $what == program || $what == both ]] && { soak program "$PWD/$build/screensaver/Zarnic.scr" key & pids+=($!); }
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
[[ $what == harness || $what == both ]] && { verdict harness || status=1; cat "$out/harness.log"; }
[[ $what == program || $what == both ]] && { verdict program || status=1; }
exit $status
