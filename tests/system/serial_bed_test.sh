#!/usr/bin/env bash
# The serial bed leaves the test bed's wineserver alone: once a program has opened the bed's
# ports and the bed has ended, the server has had no hang-up signal (its log has no dump of its
# objects, which can crash it) and still answers.
#   serial_bed_test.sh serial_tests.exe   (under tests/winebed.sh)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
log="$WINEPREFIX/wineserver.log"
before=$(stat -c %s "$log" 2>/dev/null || echo 0)
out=$(bash "$here/serial_bed.sh" "$1" --gtest_filter=SerialTest.SentBytesArriveExactly 2>&1) ||
  { echo "serial_bed_test: the serial test failed"; echo "$out"; exit 1; }
sleep 1
after=$(stat -c %s "$log" 2>/dev/null || echo 0)
if [ "$after" != "$before" ]; then
  echo "serial_bed_test: the wineserver wrote $((after - before)) bytes after the bed ended; the first lines:"
  tail -c +"$((before + 1))" "$log" | head -5
  exit 1
fi
"$here/../wine-run" "$1" --gtest_list_tests >/dev/null 2>&1 || { echo "serial_bed_test: the server no longer answers"; exit 1; }
echo "serial_bed_test: passed"
