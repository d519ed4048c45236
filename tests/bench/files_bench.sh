#!/usr/bin/env bash
# "Search in File" next to `grep -c -F` on the same 64 MB file (pattern near its end):
#   tests/bench/files_bench.sh [build folder]      (default: build-x64, else build)
# Both are timed warm (best of five), so both read the file from the page cache.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-}
if [ -z "$build" ]; then
  if [ -x build-x64/bin/files_bench.exe ]; then build=build-x64; else build=build; fi
fi
source tests/winebed.sh
winebed_up
pattern="connection reset by peer"
sample=$(mktemp /tmp/files_bench.XXXXXX.log)
trap 'rm -f "$sample"; winebed_down' EXIT
python3 - "$sample" "$pattern" <<'EOF'
import sys
path, pattern = sys.argv[1], sys.argv[2]
total = 64 * 1048576
line = b"2026-12-15 13:07:36 INFO request served from cache, 200 OK, 1532 bytes in 3 ms\r\n"
tail = b"2026-12-15 13:07:37 WARN " + pattern.encode() + b" seen\r\n"
body = bytearray()
while len(body) + len(line) < total - 4096:
    body += line
body += tail
while len(body) + len(line) <= total:
    body += line
open(path, "wb").write(body)
EOF
tests/wine-run "$build/bin/files_bench.exe" "Z:${sample//\//\\}" "$pattern"
best=999999
for i in 1 2 3 4 5; do
  start=$(date +%s%N)
  grep -c -F "$pattern" "$sample" >/dev/null
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  [ "$ms" -lt "$best" ] && best=$ms
done
echo "grep -c -F: 64 MB, best of 5: $best ms ($(( 64000 / (best > 0 ? best : 1) )) MB/s)"
