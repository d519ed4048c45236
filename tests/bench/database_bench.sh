#!/usr/bin/env bash
# Rows read through "Execute SQL Query" and the Dataset loop from a 100,000-row SQLite table,
# next to the same query through the sqlite3 command-line tool (one run each):
#   tests/bench/database_bench.sh [build folder]      (default: build-x64, else build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-}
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
tests/wine-run "$build/bin/database_bench.exe" ZavikBench "SELECT * FROM bench"
start=$(date +%s%N)
rows=$(sqlite3 -separator ', ' "$work/bench.db" "SELECT * FROM bench" | wc -l)
ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "sqlite3: $rows rows in $ms ms ($(( rows * 1000 / (ms > 0 ? ms : 1) )) rows/s)"
