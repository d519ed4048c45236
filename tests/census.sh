#!/usr/bin/env bash
# Flake census: runs the whole built suite RUNS times in a row, each run in a fresh test bed
# (prefix, wineserver and display of its own, as ./test makes), with no rerun of any kind, and
# counts per test each failure at its first attempt (tests/census.py).
#   tests/census.sh RUNS [ctest arguments]
# Builds nothing: run ./test (or runner_build) first. Keeps each run's JUnit file and output in
# a folder it names at the end (CENSUS_DIR to choose it).
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:?usage: tests/census.sh RUNS [ctest arguments]}; shift
source tests/winebed.sh
source tests/build.sh
build=build-x64; [ "$(winebed_arch)" = 64 ] || build=build
[ -f "$build/CTestTestfile.cmake" ] || { echo "census: no built suite in $build: run ./test first" >&2; exit 2; }
out=${CENSUS_DIR:-$(mktemp -d /tmp/runner-census.XXXXXX)}
mkdir -p "$out"
jobs=$(nproc 2>/dev/null || echo 2)
for i in $(seq "$runs"); do
  started=$(date +%s)
  # Without ctest's record of earlier times, tests start in the order a clean clone (CI) gives
  # them, and so meet the same neighbours under -j: a flake that needs one neighbour showed in
  # CI's first run and in none of ten runs of a tree that had the record.
  rm -f "$build/Testing/Temporary/CTestCostData.txt"
  winebed_up
  ctest --test-dir "$build" -j"$jobs" --output-on-failure --output-junit "$out/run-$i.xml" "$@" \
    >"$out/run-$i.log" 2>&1
  code=$?
  winebed_down
  trap - EXIT
  echo "census: run $i of $runs: $([ $code -eq 0 ] && echo passed || echo FAILED) in $(( $(date +%s) - started )) s, load $(cut -d' ' -f1-3 /proc/loadavg)"
done
python3 tests/census.py "$out"/run-*.xml
echo "census: runs kept in $out"
