#!/usr/bin/env bash
# Runs a ctest suite once, and once more only the tests that failed with a Wine client error
# (Wine lost the program's connection to its server: a fault of Wine under load, not of the
# test). Any other failure fails the suite without a rerun.
#   tests/run_suite.sh RERUNS BUILD [ctest arguments]
# Appends "rerun after Wine error: NAME" to the file RERUNS for each test run again. Exits 0 when
# every test passed (at the first run, or at its one rerun).
set -uo pipefail
reruns=$1 build=$2; shift 2
here=$(cd "$(dirname "$0")" && pwd)
junit="$(cd "$build" && pwd)/Testing/junit.xml"
mkdir -p "${junit%/*}"; rm -f "$junit"
# Tests start in the order a clean clone (CI) gives them, not reordered by ctest's record of the
# last run's times: under -j a test meets the same neighbours here as in CI.
rm -f "$build/Testing/Temporary/CTestCostData.txt"
# A crashed wineserver takes every program of the prefix with it, and the tests after it run on
# a new server started on demand: the run is not to be trusted, whatever ctest said.
server_crashed() {
  local log="${WINEPREFIX:-}/wineserver.log"
  [ -n "${WINEPREFIX:-}" ] && grep -qs 'wineserver crashed' "$log" || return 1
  echo "run_suite: the wineserver crashed during the run ($log, last lines below)"
  tail -c 600 "$log"; echo
}
ctest --test-dir "$build" --output-on-failure --output-junit "$junit" "$@"
code=$?
server_crashed && exit 1
[ $code -eq 0 ] && exit 0
wine=(); other=()
if [ -f "$junit" ]; then
  while IFS=$'\t' read -r name cause; do
    if [ "$cause" = wine ]; then wine+=("$name"); else other+=("$name"); fi
  done < <(python3 "$here/failed_tests.py" "$junit")
fi
if [ ${#other[@]} -gt 0 ] || [ ${#wine[@]} -eq 0 ]; then
  echo "run_suite: failed: ${other[*]:-(no JUnit record; see above)}"
  exit 1
fi
echo "run_suite: running once more after a Wine client error: ${wine[*]}"
for name in "${wine[@]}"; do echo "rerun after Wine error: $name" >>"$reruns"; done
pattern=$(printf '%s\n' "${wine[@]}" | sed 's/[][\.*^$+?(){}|]/\\&/g' | paste -sd'|')
ctest --test-dir "$build" --output-on-failure -R "^($pattern)\$" || exit 1
server_crashed && exit 1
exit 0
