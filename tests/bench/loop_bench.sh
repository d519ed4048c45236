#!/usr/bin/env bash
# Where scripts spend their time, end to end through runner.exe (log level 0), side by side:
#   tests/bench/loop_bench.sh [build folder]      (default: build-rel-w, else build-x64, else build)
#  - a For loop whose body is one "Set Variable" of "=%n+1" into n: steps per second, and the
#    wineserver requests per pass, counted from the server's trace (WINEDEBUG=+server) as the
#    difference between 1,000 and 2,000 passes of the requests made by the run thread (the
#    busiest thread of the run; the other threads' start-up requests vary from run to run by
#    more than a thousand), so the figure does not depend on the load;
#  - the same loop with a "Comment" body: steps per second;
#  - a script of 100,000 short steps: load time and memory per step.
# Steps per second come from two loop sizes (the difference of the times over the difference of
# the steps), so the fixed start (500 ms delay, process start, exit) is taken out. The load is
# timed as a script of 100,000 steps whose first step ends the run, against a one-step script;
# memory is the difference of the peak resident size (VmHWM) of the two runner processes.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-}
if [ -z "$build" ]; then
  for b in build-rel-w build-x64 build; do [ -x "$b/bin/runner.exe" ] && { build=$b; break; }; done
fi
[ -x "$build/bin/runner.exe" ] || { echo "no runner.exe in ${build:-any build folder}" >&2; exit 1; }
source tests/winebed.sh
work=$(mktemp -d /tmp/loop_bench.XXXXXX)
trap 'winebed_down; rm -rf "$work"' EXIT
# The persistent wineserver's output (its trace) goes to a file of our own.
winebed_up 2>"$work/server.log"
key=ZavikBench_$$
cp "$build/bin/runner.exe" "$work/"
printf '[Zavik Studio]\r\nUserRegistryKey=%s\r\n' "$key" >"$work/runner.INI"
reg() { WINEDEBUG=-all /usr/lib/wine/wine64 reg.exe "$@" >/dev/null 2>&1; }
reg add "HKCU\\Software\\$key" /v LogLevel /t REG_DWORD /d 0 /f

step() { printf '<step><action>%s</action>%s</step>\r\n' "$1" "${2:-}"; }
loop_script() {  # passes body-action body-fields
  { printf '<Zavik>\r\n'
    step "Start 'For' Loop" "<text>$1</text><value1>1</value1><value2>1</value2>"
    step "$2" "$3"
    step "NEXT LOOP"
    printf '</Zavik>\r\n'; } >"$work/$4"
}
var_body='<text>=%n+1</text><output value="n">Variable</output>'
comment_body='<text>a comment of ordinary length</text>'

# Runs a script; sets ms (wall time) and hwm (peak resident kB of the runner process).
run() {
  local start pid peak=0 v
  start=$(date +%s%N)
  (cd "$work" && exec env WINEDEBUG="${TRACE:--all}" /usr/lib/wine/wine64 runner.exe -r "$1" 2>>"$work/server.log") &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    v=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$v" ] && [ "$v" -gt "$peak" ] && peak=$v
    sleep 0.01
  done
  wait "$pid" || true
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  hwm=$peak
}
requests() {  # script -> requests (replies not counted) of its run thread, the busiest thread of the run
  local before after
  before=$(wc -l <"$work/server.log")
  TRACE=+server run "$1"
  sleep 0.5
  after=$(wc -l <"$work/server.log")
  sed -n "$((before + 1)),${after}p" "$work/server.log" | grep -E '^[0-9a-f]{4}: [a-z_]+\(' |
    grep -vE '^[0-9a-f]{4}: [a-z_]+\(\) = ' | cut -d: -f1 | sort | uniq -c | sort -rn | awk 'NR == 1 { print $1 }'
}
rate() {  # passes1 passes2 ms1 ms2 -> steps per second (3 steps per pass)
  echo $(( ($2 - $1) * 3 * 1000 / ( $4 > $3 ? $4 - $3 : 1 ) ))
}

# Variable loop.
reg add "HKCU\\Software\\$key\\UserVariables" /v n /t REG_SZ /d 0 /f
loop_script 1000 "Set Variable" "$var_body" var1k.xml
loop_script 2000 "Set Variable" "$var_body" var2k.xml
loop_script 2000 "Set Variable" "$var_body" var_a.xml
loop_script 12000 "Set Variable" "$var_body" var_b.xml
run var_a.xml; va=$ms; run var_b.xml; vb=$ms
var_rate=$(rate 2000 12000 "$va" "$vb")

# Comment loop.
loop_script 20000 "Comment" "$comment_body" com_a.xml
loop_script 620000 "Comment" "$comment_body" com_b.xml
run com_a.xml; ca=$ms; run com_b.xml; cb=$ms
com_rate=$(rate 20000 620000 "$ca" "$cb")

# 100,000 short steps, the first of which ends the run.
{ printf '<Zavik>\r\n'; step "Exit Run" "<text>0</text>"
  for ((i = 1; i < 100000; i++)); do printf '<step><action>Comment</action><text>step %d</text></step>\r\n' "$i"; done
  printf '</Zavik>\r\n'; } >"$work/big.xml"
{ printf '<Zavik>\r\n'; step "Exit Run" "<text>0</text>"; printf '</Zavik>\r\n'; } >"$work/one.xml"
run one.xml; run one.xml; one_ms=$ms; one_hwm=$hwm
run big.xml; big_ms=$ms; big_hwm=$hwm
load_ms=$(( big_ms - one_ms ))
# Last: once a run has asked for the trace, the server traces every request until it ends.
r1=$(requests var1k.xml); r2=$(requests var2k.xml)
per_pass=$(awk -v a="$r1" -v b="$r2" 'BEGIN { printf "%.2f", (b - a) / 1000 }')
per_step=$(( (big_hwm - one_hwm) * 1024 / 100000 ))

echo "build: $build   load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-34s %s\n' "variable loop (=%n+1 into n)" "$var_rate steps/s   ($va ms for 2,000 passes, $vb ms for 12,000)"
printf '%-34s %s\n' "  wineserver requests per pass" "$per_pass   ($r1 requests for 1,000 passes, $r2 for 2,000)"
printf '%-34s %s\n' "comment loop" "$com_rate steps/s   ($ca ms for 20,000 passes, $cb ms for 620,000)"
printf '%-34s %s\n' "100,000 short steps: load" "$load_ms ms   ($big_ms ms against $one_ms ms for one step)"
printf '%-34s %s\n' "  memory per step" "$per_step bytes   (peak resident $big_hwm kB against $one_hwm kB)"
reg delete "HKCU\\Software\\$key" /f
