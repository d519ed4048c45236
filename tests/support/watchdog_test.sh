#!/usr/bin/env bash
# The test programs' watchdog: a test that hangs ends its program with exit code 3 after
# RUNNER_TEST_HANG_SECONDS, and the report names the test and the calls it hung in.
#   watchdog_test.sh path/to/watchdog_probe.exe
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
started=$(date +%s)
RUNNER_TEST_HANG_SECONDS=2 timeout 120 "$here/../wine-run" "$1" --gtest_also_run_disabled_tests \
  --gtest_filter=Watchdog.DISABLED_HangingTest >"$out" 2>&1
code=$?
took=$(( $(date +%s) - started ))
fail() { echo "watchdog_test: $1"; cat "$out"; exit 1; }
[ "$code" -eq 3 ] || fail "exit code $code, not 3"
[ "$took" -lt 60 ] || fail "took $took s"
grep -q '^\[  HUNG    \] Watchdog.DISABLED_HangingTest has run for 2 s' "$out" || fail "no hang line"
grep -q 'WaitForSingleObject' "$out" || fail "the stack does not name the system call that blocks"
grep -q 'Watchdog_DISABLED_HangingTest_Test::TestBody' "$out" || fail "the stack does not name the test's body"
echo "watchdog_test: passed ($took s)"
