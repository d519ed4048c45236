#!/usr/bin/env bash
# The 32-bit smoke run: where the whole suite runs on the 64-bit build (this kernel refuses 32-bit
# code), runs the i686 product itself through QEMU's user-mode emulator: the examples through the
# runner, and the tests named in tests/smoke32.list on the i686 test programs.
# Usage: tests/smoke32.sh [PROGRAM...]   (./test calls it after the suite without arguments;
#        with program names, only those programs of the list run, and no examples)
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/winebed.sh
source tests/build.sh
if [ "$(winebed_arch)" = 32 ]; then
  echo "smoke32: the whole suite already runs on the i686 build here"; exit 0
fi
if [ -z "$(winebed_loader32)" ]; then
  echo "smoke32: this host cannot run 32-bit programs (QEMU 10 or newer is needed; tools/setup.sh installs it)" >&2
  exit 1
fi
started=$(date +%s)
# Emulated, a test runs many times slower: the watchdog of the test programs waits longer.
export RUNNER_TEST_HANG_SECONDS=${RUNNER_TEST_HANG_SECONDS:-600}
runner_build_smoke32
# A bed of its own: never the prefix or wineserver of the 64-bit suite.
unset WINEPREFIX WINELOADER WINESERVER
winebed_up 32
echo "smoke32: i686 build through $WINELOADER (bed ready after $(( $(date +%s) - started )) s)"
"$WINELOADER" build/bin/keep_desktop.exe 7200 >/dev/null 2>&1 &
winpath() { local p; p=$(readlink -f "$1"); echo "Z:${p//\//\\}"; }
failed=(); reruns=()
# A Wine client error in a program's output: Wine lost the program's connection to its server.
wine_error() { grep -q '^wine client error:[0-9a-f]*: ' "$1"; }
log=$(mktemp)
trap 'rm -f "$log"; winebed_down' EXIT

only=" $* "
examples=(examples/hello.xml examples/files.xml); [ $# -gt 0 ] && examples=()
for example in ${examples[@]+"${examples[@]}"}; do
  t0=$(date +%s)
  for attempt in 1 2; do
    rm -f build/bin/runnerLog.txt
    set +e; timeout 300 "$WINELOADER" build/bin/runner.exe -L -r "$(winpath "$example")" </dev/null >"$log" 2>&1; code=$?; set -e
    [ $code -eq 0 ] && grep -q '^Run Completed' build/bin/runnerLog.txt 2>/dev/null && break
    [ $code -ne 0 ] || code=1   # ended without completing its run
    [ $attempt -eq 1 ] && wine_error "$log" || break
    cat "$log"; echo "smoke32: $example: Wine client error, running it once more"; reruns+=("$example")
  done
  if [ $code -eq 0 ]; then
    echo "smoke32: $example passed ($(( $(date +%s) - t0 )) s)"
  else
    echo "smoke32: $example FAILED (exit code $code)"; cat "$log" build/bin/runnerLog.txt 2>/dev/null || true
    failed+=("$example")
  fi
done

while read -r program filter; do
  case "$program" in ''|'#'*) continue ;; esac
  [ $# -gt 0 ] && [[ "$only" != *" $program "* ]] && continue
  t0=$(date +%s)
  # Output goes to a file, never a pipe: services that Wine starts meanwhile inherit the
  # program's output handles and would keep a pipe open. A program runs once more only when
  # it failed with a Wine client error.
  for attempt in 1 2; do
    set +e
    (cd build/bin && timeout 900 "$WINELOADER" "$program.exe" --gtest_filter="$filter" </dev/null >"$log" 2>&1); code=$?
    set -e
    [ $code -eq 0 ] && break
    [ $attempt -eq 1 ] && wine_error "$log" || break
    tail -60 "$log"; echo "smoke32: $program: Wine client error, running it once more"; reruns+=("$program")
  done
  if [ $code -eq 0 ]; then
    echo "smoke32: $program passed ($(grep -c '^\[       OK \]' "$log") tests, $(( $(date +%s) - t0 )) s)"
  else
    tail -60 "$log"
    echo "smoke32: $program FAILED (exit code $code)"
    failed+=("$program")
  fi
done < tests/smoke32.list

echo "smoke32: $(( $(date +%s) - started )) s in all"
for name in ${reruns[@]+"${reruns[@]}"}; do echo "smoke32: rerun after Wine error: $name"; done
[ ${#failed[@]} -eq 0 ] || { echo "smoke32: failed: ${failed[*]}"; exit 1; }
