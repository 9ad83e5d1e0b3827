#!/usr/bin/env bash
# Builds everything twice (plain, and with AddressSanitizer + UndefinedBehavior-
# Sanitizer) and runs every test in both builds, then each fuzz target for a
# short while (fuzz/run). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DZARNIC_SANITIZE=ON -DZARNIC_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"

status=0
# A short run of each fuzz target (clang, sanitizers; about a minute in all),
# so that an input the seeds or a quick mutation reach does not regress.
echo "== fuzz =="
bash fuzz/run 20 || status=1
echo "== tests (sanitizers) =="
ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600 || status=1
echo "== tests =="
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600 || status=1
exit $status
