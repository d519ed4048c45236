#!/usr/bin/env bash
# Checks tests/run_suite.sh on a small ctest project of shell tests: which tests run again, what
# the rerun file says and the exit status, for each table row. Needs only cmake and ctest.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/run_suite_test.XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0

# One project holds a test of each behaviour; each table row runs some of them (-R).
#   pass, plain (a gtest-like failure), wine_once (a Wine client error at the first run only),
#   wine_always, quoted (the words inside a test's own message), crash (passes, but the prefix's
#   wineserver crashed meanwhile)
dir="$work/p"; mkdir -p "$dir"
cat >"$dir/pass.sh" <<'SH'
echo fine
SH
cat >"$dir/plain.sh" <<'SH'
echo "[  FAILED  ] Suite.Case"; exit 1
SH
cat >"$dir/wine_once.sh" <<'SH'
[ -f "$MARK" ] && exit 0
touch "$MARK"; echo "wine client error:4c: sendmsg: Bad file descriptor" >&2; exit 5
SH
cat >"$dir/wine_always.sh" <<'SH'
echo "wine client error:1f: read: Bad file descriptor" >&2; exit 5
SH
cat >"$dir/quoted.sh" <<'SH'
echo "expected wine client error: in the log"; exit 1
SH
cat >"$dir/crash.sh" <<'SH'
printf '0x55d2:1: Key flags=6 wineserver crashed, please enable coredumps\n' >>"$WINEPREFIX/wineserver.log"
SH
{ echo 'cmake_minimum_required(VERSION 3.16)'; echo 'project(p NONE)'; echo 'enable_testing()'
  for t in pass plain wine_once wine_always quoted crash; do
    echo "add_test(NAME t_$t COMMAND sh $dir/$t.sh)"
    echo "set_tests_properties(t_$t PROPERTIES ENVIRONMENT MARK=$dir/mark)"
  done; } >"$dir/CMakeLists.txt"
cmake -S "$dir" -B "$dir/b" >/dev/null 2>&1 || { echo "cmake failed on the test project"; exit 1; }

# name | tests run | expected exit status | expected rerun file
table=(
  "all pass|pass|0|"
  "plain failure, no rerun|pass plain|1|"
  "Wine error once, rerun passes|pass wine_once|0|rerun after Wine error: t_wine_once"
  "Wine error twice|wine_always|1|rerun after Wine error: t_wine_always"
  "Wine error beside a plain failure|wine_once plain|1|"
  "the words inside a test's message|quoted|1|"
  "a crashed server fails a passing run|pass crash|1|"
)
for row in "${table[@]}"; do
  IFS='|' read -r title tests want_code want_reruns <<<"$row"
  rm -f "$dir/mark"
  export WINEPREFIX="$dir/prefix"; rm -rf "$WINEPREFIX"; mkdir -p "$WINEPREFIX"
  reruns="$dir/reruns"; : >"$reruns"
  bash "$here/run_suite.sh" "$reruns" "$dir/b" -R "^t_(${tests// /|})\$" >"$dir/out" 2>&1; code=$?
  got_reruns=$(cat "$reruns")
  if [ "$code" != "$want_code" ] || [ "$got_reruns" != "$want_reruns" ]; then
    echo "FAIL [$title]: exit $code (want $want_code), reruns '$got_reruns' (want '$want_reruns')"
    cat "$dir/out"; status=1
  else
    echo "ok   [$title]"
  fi
done
python3 "$here/failed_tests.py" --check || status=1
exit $status
