#!/usr/bin/env bash
# Makes a stand-alone runner from a script with pack.exe and starts it under Wine without "-r",
# so that it runs the script it carries; prints the pack report and the run log:
#   tools/pack/standalone.sh examples/hello.xml [--trailer] [--embed FILE]...
# The runner is left in <build>/bin/standalone/<script name>.exe.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ $# -ge 1 ] || { echo "usage: tools/pack/standalone.sh SCRIPT [pack options]" >&2; exit 2; }
script="$1"; shift
[ -f "$script" ] || { echo "no such script: $script" >&2; exit 2; }
bash tools/setup.sh
source tests/winebed.sh
source tests/build.sh
runner_build runner pack >/dev/null
winebed_up
bin="$RUNNER_TEST_BUILD/bin"
name=$(basename "${script%.*}")
mkdir -p "$bin/standalone"
out="$bin/standalone/$name.exe"
# Wine sees the build machine's root as drive Z:.
winpath() { local p; p=$(readlink -f "$1"); echo "Z:${p//\//\\}"; }
args=()
for a in "$@"; do
  if [ -f "$a" ]; then args+=("$(winpath "$a")"); else args+=("$a"); fi
done
"$WINELOADER" "$bin/pack.exe" "$(winpath "$script")" -o "$(winpath "$out")" ${args[@]+"${args[@]}"}
rm -f "$bin/standalone/${name}Log.txt"
set +e
"$WINELOADER" "$out" -L
code=$?
set -e
[ -f "$bin/standalone/${name}Log.txt" ] && cat "$bin/standalone/${name}Log.txt"
echo "exit code: $code"
exit $code
