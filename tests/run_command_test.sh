#!/usr/bin/env bash
# ./run as a user's command, on a built runner (the suite runs after the build, so ./run starts at
# once): a script named relative to another folder, with a foreign Wine prefix and loader in the
# environment, runs in its own folder (a relative file lands beside it) at the normal log level
# and prints its log; --detailed logs the detailed lines; a failing script exits 1; Ctrl+C (to
# the whole process group, as a terminal sends it) and a kill end the run at once and leave no
# Wine process and no prefix behind.
set -uo pipefail
checkout=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/run_command_test.XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "run_command_test: $*"; status=1; }
mkdir -p "$work/scripts" "$work/elsewhere" "$work/beds"
# Every prefix of these runs is made here, so that what is left is ours to see.
export WINEBED_TMPDIR="$work/beds"

cat >"$work/scripts/write.xml" <<'XML'
<Zavik>
<step><action>Set Variable</action><text>beside the script</text><output value="%what">Variable</output></step>
<step><action>Write/Create File</action><value1>out.txt</value1><text>%what</text><options>Erase</options></step>
<step><action>Write to Log</action><text>wrote %what</text></step>
</Zavik>
XML
cat >"$work/scripts/fails.xml" <<'XML'
<Zavik>
<step><action>Read File</action><value1>no such file.txt</value1><onfail>Stop</onfail></step>
</Zavik>
XML
cat >"$work/scripts/slow.xml" <<'XML'
<Zavik>
<step><action>Write to Log</action><text>waiting</text></step>
<step><action>Delay</action><timeout>120</timeout></step>
</Zavik>
XML

# Processes whose environment names a prefix under $work/beds.
ours() {
  local p
  for p in /proc/[0-9]*; do
    { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -q "^WINEPREFIX=$work/beds/" && echo "${p#/proc/}"
  done
}

# Runs ./run with the given arguments (and environment), its output into $out without carriage
# returns, its exit status into $code; then nothing of the run may be left: no program of its
# prefix, no prefix. (The output goes through a file: a program left behind would hold a pipe
# open.)
run_it() {
  timeout 120 "$@" >"$work/out" 2>&1
  code=$?
  out=$(tr -d '\r' <"$work/out")
  local left; left=$(ours)
  [ -z "$left" ] || { fail "$*: Wine processes left: $left"; kill -9 $left 2>/dev/null; }
  [ -z "$(ls -A "$work/beds")" ] || { fail "$*: prefix left: $(ls "$work/beds")"; rm -rf "$work/beds"/*; }
}

# The log path that ./run names on its last line.
log_of() { sed -n 's/^exit code: [0-9]* (log: \(.*\))$/\1/p' <<<"$1"; }

# 1. Relative script path from another folder, foreign WINEPREFIX and WINELOADER exported.
cd "$work/elsewhere"
run_it env WINEPREFIX=/nonexistent/prefix WINELOADER=/bin/false "$checkout/run" ../scripts/write.xml
[ $code -eq 0 ] || fail "write.xml exited $code: $out"
grep -q "winebed: not using WINEPREFIX WINELOADER.* from the environment" <<<"$out" ||
  fail "no sentence about the foreign Wine variables: $out"
[ "$(cat "$work/scripts/out.txt" 2>/dev/null)" = "beside the script" ] || fail "out.txt is not beside the script"
grep -q "^wrote beside the script$" <<<"$out" || fail "the log was not printed: $out"
log=$(log_of "$out")
[ -f "$log" ] && grep -q "Run Completed" "$log" || fail "no log file named, or no end of run in it: $log"
grep -q "Write File:  Attempted=" "$log" && fail "the normal level logged the detailed lines"
rm -f "$log"

# 2. --detailed logs the detailed lines.
run_it "$checkout/run" --detailed "$work/scripts/write.xml"
grep -q "Write File:  Attempted=" <<<"$out" || fail "--detailed did not log the detailed lines: $out"
rm -f "$(log_of "$out")"

# 3. A failing step fails the run.
run_it "$checkout/run" "$work/scripts/fails.xml"
[ $code -eq 1 ] || fail "fails.xml exited $code, expected 1: $out"
rm -f "$(log_of "$out")"

# 4. Ctrl+C and a kill, each while the runner waits in the Delay step.
#    signal, whom (group: the whole process group; leader: ./run alone), expected exit status
for row in "INT group 130" "TERM leader 143"; do
  read -r sig whom expected <<<"$row"
  # A process group of its own with Ctrl+C's default action, as a terminal starts a command (a
  # background job of this script would ignore SIGINT, and so would everything it starts).
  python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execvp(sys.argv[1], sys.argv[1:])' "$checkout/run" "$work/scripts/slow.xml" >"$work/slow.out" 2>&1 &
  pid=$!
  for _ in $(seq 300); do grep -q "^waiting" "$work/slow.out" && break; sleep 0.1; done
  grep -q "^waiting" "$work/slow.out" || fail "$sig: the run did not start: $(cat "$work/slow.out")"
  started=$(date +%s)
  if [ "$whom" = group ]; then kill -"$sig" -- "-$pid"; else kill -"$sig" "$pid"; fi
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$sig: ./run still running 30 s after the signal"; kill -9 -- "-$pid" 2>/dev/null
  fi
  wait "$pid"
  code=$?
  [ "$code" -eq "$expected" ] || fail "$sig: exit status $code, expected $expected"
  [ $(( $(date +%s) - started )) -le 15 ] || fail "$sig: took $(( $(date +%s) - started )) s to stop"
  left=$(ours)
  [ -z "$left" ] || { fail "$sig: Wine processes left: $left"; kill -9 $left 2>/dev/null; }
  [ -z "$(ls -A "$work/beds")" ] || fail "$sig: prefix left: $(ls "$work/beds")"
  rm -f "$(sed -n 's/^run: stopped; log: //p' "$work/slow.out")"
done
exit $status
