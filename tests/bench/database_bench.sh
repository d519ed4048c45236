#!/usr/bin/env bash
# Rows read through "Execute SQL Query" and the Dataset loop from a 100,000-row SQLite table,
# next to the same query through the sqlite3 command-line tool, the two taken in turn:
#   tests/bench/database_bench.sh [build folder] [runs]   (default: build-x64, else build; 5 runs)
# Prints every run and the medians of query and loop together against sqlite3.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-}
runs=${2:-5}
if [ -z "$build" ]; then
  if [ -x build-x64/bin/database_bench.exe ]; then build=build-x64; else build=build; fi
fi
work=$(mktemp -d /tmp/database_bench.XXXXXX)
source tests/winebed.sh
trap 'rm -rf "$work"; winebed_down' EXIT
arch=x86_64-linux-gnu
[ "$(od -An -tx1 -j "$(( $(od -An -tu4 -j60 -N4 "$build/bin/database_bench.exe") + 4 ))" -N2 "$build/bin/database_bench.exe" | tr -d ' ')" = "6486" ] || arch=i386-linux-gnu
printf '[SQLite3]\nDriver=/usr/lib/%s/odbc/libsqlite3odbc.so\n' "$arch" > "$work/odbcinst.ini"
printf '[ZavikBench]\nDriver=SQLite3\nDatabase=%s/bench.db\n' "$work" > "$work/odbc.ini"
export ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"
sqlite3 "$work/bench.db" <<'SQL'
CREATE TABLE bench (id INTEGER, name VARCHAR(40), amount DOUBLE);
WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000)
INSERT INTO bench SELECT x, 'customer number ' || x, x * 1.25 FROM c;
SQL
winebed_up
for ((n = 0; n < runs; n++)); do
  tests/wine-run "$build/bin/database_bench.exe" ZavikBench "SELECT * FROM bench" | tee -a "$work/runner.txt"
  start=$(date +%s%N)
  rows=$(sqlite3 -separator ', ' "$work/bench.db" "SELECT * FROM bench" | wc -l)
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  echo "sqlite3: $rows rows in $ms ms ($(( rows * 1000 / (ms > 0 ? ms : 1) )) rows/s)" | tee -a "$work/sqlite.txt"
done
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ours=$(sed -n 's/^Query and loop: \([0-9]*\) rows\/s.*/\1/p' "$work/runner.txt" | median)
tool=$(sed -n 's/.*(\([0-9]*\) rows\/s)$/\1/p' "$work/sqlite.txt" | median)
echo "medians of $runs runs (load average $(cut -d' ' -f1-3 /proc/loadavg)): query and loop $ours rows/s," \
  "sqlite3 $tool rows/s ($(awk -v a="$ours" -v b="$tool" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 1) }') times)"
