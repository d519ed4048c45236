#!/usr/bin/env bash
# Builds the host fuzz targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer), replays
# every kept regression input, then fuzzes each target for a bounded time, starting from its
# committed corpus. Prints the executions per target and in all; exits non-zero on any finding.
#   tests/fuzz/run.sh [seconds-per-target] [target...]
# FUZZ_JOBS=N runs N targets at a time (default 1). Findings go to build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}; shift || true
all=(packed packed_roundtrip script formula text_format expand xls pdf)
targets=("$@"); [ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
jobs=${FUZZ_JOBS:-1}
build=${FUZZ_BUILD:-build-fuzz}

cxx=${CXX_FUZZ:-}
if [ -z "$cxx" ]; then
  for c in clang++ clang++-14 clang++-15 clang++-16; do command -v $c >/dev/null 2>&1 && { cxx=$c; break; }; done
fi
[ -n "$cxx" ] || { echo "run.sh: clang++ not found (tools/setup.sh installs it)" >&2; exit 2; }
# Quiet unless the configure or build fails; then its output says why.
buildlog=$(mktemp)
if ! { [ -f "$build/CMakeCache.txt" ] || cmake -S tests/fuzz -B "$build" -DCMAKE_CXX_COMPILER="$cxx"; } >"$buildlog" 2>&1 ||
   ! cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" >"$buildlog" 2>&1; then
  grep -v '^\[ *[0-9]*%\]' "$buildlog" | tail -60; rm -f "$buildlog"
  echo "run.sh: the fuzz targets did not build" >&2; exit 2
fi
rm -f "$buildlog"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/findings" "$build/logs"

# Regression inputs: each once, every one must pass.
failed=0
for t in "${targets[@]}"; do
  dir=tests/fuzz/regressions/$t
  compgen -G "$dir/*" >/dev/null || continue
  if ! "$build/fuzz_$t" "$dir"/* >"$build/logs/$t-regressions.log" 2>&1; then
    echo "REGRESSION $t: see $build/logs/$t-regressions.log"; tail -25 "$build/logs/$t-regressions.log"; failed=1
  fi
done
[ $failed = 0 ] || exit 1

fuzz_one() {
  local t=$1 work=$build/corpus-work/$1
  mkdir -p "$work"
  "$build/fuzz_$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$t-" "$work" "tests/fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1
}

pids=(); names=()
for t in "${targets[@]}"; do
  fuzz_one "$t" & pids+=($!); names+=("$t")
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
done
declare -A code
for i in "${!pids[@]}"; do
  rc=0; wait "${pids[$i]}" || rc=$?
  code[${names[$i]}]=$rc
done

status=0; total=0
for t in "${targets[@]}"; do
  # A target that found something prints its statistics twice; the last one counts.
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$t.log" | tail -1 | grep -o '[0-9]*$' || true)
  runs=${runs:-0}; total=$((total + runs))
  result=ok
  if grep -qE 'ERROR: |runtime error|SUMMARY: ' "$build/logs/$t.log"; then
    result="FINDING (see $build/logs/$t.log)"; status=1
  elif [ "${code[$t]}" != 0 ]; then
    result="FAILED with exit code ${code[$t]} (see $build/logs/$t.log)"; status=1
  fi
  printf '%-18s %12d executions  %s\n' "$t" "$runs" "$result"
done
printf '%-18s %12d executions in all (%s s per target)\n' total "$total" "$seconds"
# The end of each failing log, so a CI record shows the cause.
for t in "${targets[@]}"; do
  [ "${code[$t]}" = 0 ] || { echo "--- last lines of $build/logs/$t.log"; tail -25 "$build/logs/$t.log"; }
done
exit $status
