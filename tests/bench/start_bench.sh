#!/usr/bin/env bash
# Start-up and large scripts end to end through runner.exe, each beside its yardstick from the
# same run (whole processes under Wine, runs taken in turn, medians):
#   tests/bench/start_bench.sh [build folder] [runs]   (default: build-x64, else build; 7 runs)
#  - a one-step script ("Exit Run") from start to exit, against bare_program.exe, a Windows
#    program that only starts and exits, and against "bare_program.exe window", which also
#    creates and destroys one hidden window (under Wine the first window starts the desktop
#    process when no other program holds the desktop, as in this test bed): the runner's own
#    time beyond each and the fixed 500 ms start delay;
#  - a script of 99,999 "Comment" steps and "Exit Run", less the one-step script: steps per
#    second, load and run together;
#  - the peak resident size of that run against the one-step run's: bytes per step.
# Beside each wall-clock median it prints the median processor time of the process (user and
# system), which a busy machine disturbs far less than the wall clock.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-}
runs=${2:-7}
if [ -z "$build" ]; then
  if [ -x build-x64/bin/runner.exe ]; then build=build-x64; else build=build; fi
fi
for p in runner bare_program; do
  [ -x "$build/bin/$p.exe" ] || { echo "no $p.exe in $build/bin" >&2; exit 1; }
done
source tests/winebed.sh
work=$(mktemp -d /tmp/start_bench.XXXXXX)
trap 'winebed_down; rm -rf "$work"' EXIT
winebed_up 2>/dev/null
cp "$build/bin/runner.exe" "$build/bin/bare_program.exe" "$work/"
loader=/usr/lib/wine/wine64
[ "$(od -An -tx1 -j "$(( $(od -An -tu4 -j60 -N4 "$work/runner.exe") + 4 ))" -N2 "$work/runner.exe" | tr -d ' ')" = "6486" ] || loader=/usr/lib/wine/wine

step() { printf '<step><action>%s</action>%s</step>\r\n' "$1" "${2:-}"; }
{ printf '<Zavik>\r\n'; step "Exit Run" "<text>0</text>"; printf '</Zavik>\r\n'; } >"$work/one.xml"
{ printf '<Zavik>\r\n'
  for ((i = 1; i < 100000; i++)); do printf '<step><action>Comment</action><text>step %d</text></step>\r\n' "$i"; done
  step "Exit Run" "<text>0</text>"; printf '</Zavik>\r\n'; } >"$work/big.xml"

# Runs a program under Wine; appends "wall-ms peak-kB cpu-ms" to the file named by $1.
timed() {
  local out=$1; shift
  (cd "$work" && WINEDEBUG=-all /usr/bin/time -f '%e %M %U %S' -o "$work/time.txt" "$loader" "$@" >/dev/null 2>&1) || true
  awk '{ printf "%d %d %d\n", $1 * 1000 + 0.5, $2, ($3 + $4) * 1000 + 0.5 }' "$work/time.txt" >>"$work/$out"
}
# Warm-up: the first start of each program reads it from disk.
timed warm bare_program.exe; timed warm runner.exe -r one.xml
for ((n = 0; n < runs; n++)); do
  timed bare bare_program.exe
  timed barewin bare_program.exe window
  timed one runner.exe -r one.xml
  timed big runner.exe -r big.xml
done
median() { sort -n -k"$2" "$work/$1" | awk -v k="$2" '{ v[NR] = $k } END { print v[int((NR + 1) / 2)] }'; }
bare=$(median bare 1); barewin=$(median barewin 1); one=$(median one 1); big=$(median big 1)
one_kb=$(median one 2); big_kb=$(median big 2)
bare_cpu=$(median bare 3); barewin_cpu=$(median barewin 3); one_cpu=$(median one 3); big_cpu=$(median big 3)
own=$(( one - bare - 500 )); ownwin=$(( one - barewin - 500 ))
steps_ms=$(( big - one ))
echo "build: $build   runs: $runs (medians)   load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-40s %s\n' "one-step script, start to exit" "$one ms   (processor $one_cpu ms)"
printf '%-40s %s\n' "  bare program" "$bare ms   (processor $bare_cpu ms; the runner's own beyond it and the 500 ms delay: $own ms)"
printf '%-40s %s\n' "  bare program with one window" "$barewin ms   (processor $barewin_cpu ms; the runner's own beyond it and the 500 ms delay: $ownwin ms)"
printf '%-40s %s\n' "99,999 Comment steps + Exit Run" "$big ms   (processor $big_cpu ms; less the one-step script: $steps_ms ms, $(( 100000 * 1000 / (steps_ms > 0 ? steps_ms : 1) )) steps/s; processor $(( big_cpu - one_cpu )) ms)"
printf '%-40s %s\n' "  peak resident size" "$(( big_kb / 1024 )) MB   (one-step script: $(( one_kb / 1024 )) MB; $(( (big_kb - one_kb) * 1024 / 100000 )) bytes per step)"
