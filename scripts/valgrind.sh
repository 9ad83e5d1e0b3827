#!/usr/bin/env bash
# Runs every unit-test program under valgrind's memcheck: no invalid read or
# write, no use of uninitialised memory, no memory definitely or indirectly
# lost. Not part of CI (it takes a long while); run it by hand.
#
#   scripts/valgrind.sh [BUILD_DIR] [JOBS]
#
# BUILD_DIR (default build-valgrind) is configured and built without
# sanitizers. test_e2e is left out: it runs the real program under Xvfb, in
# processes of its own. Exits non-zero when any program reports an error or
# fails; each program's report is in BUILD_DIR/valgrind/NAME.log.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-valgrind}
jobs=${2:-2}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARNIC_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
mkdir -p "$build/valgrind"
export no_proxy=127.0.0.1 ZARNIC_SOURCE_DIR="$PWD" ZARNIC_BINARY_DIR="$PWD/$build"

run() {
  local test=$1 name
  name=$(basename "$test")
  local start=$SECONDS
  if valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
       --errors-for-leak-kinds=definite,indirect --track-origins=yes --num-callers=30 \
       --log-file="$build/valgrind/$name.log" "$test" >"$build/valgrind/$name.out" 2>&1; then
    echo "clean   $name ($((SECONDS - start)) s)"
  else
    echo "FAILED  $name ($((SECONDS - start)) s): see $build/valgrind/$name.log"
    return 1
  fi
}
export -f run
export build

find "$build/tests" -maxdepth 1 -type f -executable -name 'test_*' ! -name test_e2e | sort |
  xargs -P "$jobs" -I{} bash -c 'run {}' | tee "$build/valgrind/summary.txt"
! grep -q FAILED "$build/valgrind/summary.txt"
