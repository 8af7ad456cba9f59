#!/usr/bin/env bash
# The reliability campaign in one command. Builds the libFuzzer targets (clang,
# ASan + UBSan) in build-fuzz, replays every kept regression input and seed,
# fuzzes each target for a bounded time, runs the fault-injection sweep, and
# prints one table of figures.
#
#   scripts/reliability.sh                 full run: 150 s per target
#   scripts/reliability.sh --ci            the CI slice: 5 s per target, the whole sweep
#   options: --seconds N        fuzzing time per target
#            --workers N        fuzzing processes per target (default: cores / targets)
#            --min-inputs N     fail when fewer inputs were tried in all (full run: 10000000)
#            --sweep-build DIR  build tree for the sweep (default build-fault; it is
#                               configured there when missing)
#
# Findings land in build-fuzz/findings/<target>/. A finding is fixed, and its
# input kept in fuzz/regressions/<target>/, which every run replays first.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

seconds=150
workers=0
min_inputs=10000000
sweep_build=build-fault
while [ $# -gt 0 ]; do
  case "$1" in
    --ci) seconds=5; workers=1; min_inputs=0 ;;
    --seconds) seconds=$2; shift ;;
    --workers) workers=$2; shift ;;
    --min-inputs) min_inputs=$2; shift ;;
    --sweep-build) sweep_build=$2; shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done
[ "${sweep_build#/}" = "$sweep_build" ] && sweep_build="$here/$sweep_build"

./scripts/setup.sh

fuzz_dir="$here/build-fuzz"
echo "== fuzz targets (clang, ASan + UBSan) in build-fuzz"
if [ ! -f "$fuzz_dir/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$fuzz_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DT55_FUZZ=ON \
    -DT55_BUILD_PANEL=OFF -DT55_BUILD_TESTS=OFF -DT55_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$fuzz_dir" --parallel "${T55_JOBS:-$(nproc)}" --target t55_fuzzers

targets=()
for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
[ "$workers" -gt 0 ] || workers=$(( $(nproc) / ${#targets[@]} ))
[ "$workers" -gt 0 ] || workers=1

# Longest input worth trying, per target.
max_len() {
  case "$1" in
    status_reply) echo 6 ;;
    position_reply) echo 600 ;;
    controller_commands) echo 4096 ;;
    vxi11_reply) echo 1024 ;;
    *) echo 512 ;;
  esac
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== replaying regression inputs and seeds"
replay_failed=()
for t in "${targets[@]}"; do
  bin="$fuzz_dir/fuzz/fuzz_$t"
  mkdir -p "$fuzz_dir/replay"
  kept=(fuzz/corpus/$t)
  [ -d "fuzz/regressions/$t" ] && kept+=("fuzz/regressions/$t")
  if ! find "${kept[@]}" -type f -print0 | xargs -0 -r "$bin" >"$fuzz_dir/replay/$t.log" 2>&1; then
    replay_failed+=("$t")
    tail -n 30 "$fuzz_dir/replay/$t.log" >&2
  fi
done

echo "== fuzzing ${#targets[@]} targets for ${seconds} s each, $workers process(es) per target"
pids=()
for t in "${targets[@]}"; do
  bin="$fuzz_dir/fuzz/fuzz_$t"
  work="$fuzz_dir/corpus/$t"
  findings="$fuzz_dir/findings/$t"
  logs="$fuzz_dir/logs/$t"
  mkdir -p "$work" "$findings" "$logs"
  rm -f "$logs"/*.log
  dict=()
  case "$t" in
    controller_commands) dict=(-dict="$here/fuzz/dict/controller_commands.dict") ;;
    leading_number | number_check | position_reply) dict=(-dict="$here/fuzz/dict/numbers.dict") ;;
  esac
  extra=()
  [ -d "fuzz/regressions/$t" ] && extra=("fuzz/regressions/$t")
  for w in $(seq 1 "$workers"); do
    "$bin" "$work" "fuzz/corpus/$t" "${extra[@]}" "${dict[@]}" \
      -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -seed="$w$RANDOM" -artifact_prefix="$findings/" \
      >"$logs/$w.log" 2>&1 &
    pids+=($!)
  done
done
fuzz_failed=0
for p in "${pids[@]}"; do wait "$p" || fuzz_failed=1; done

echo "== fault-injection sweep"
sweep_log="$fuzz_dir/sweep.log"
sweep_ok=1
if [ ! -f "$sweep_build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$sweep_build" -G Ninja -DT55_BUILD_BENCH=OFF >/dev/null
fi
# The sweep at the level of the link, and through the real panel where the
# panel is built.
sweeps=(t55_fault_tests)
grep -q '^T55_BUILD_PANEL:BOOL=ON' "$sweep_build/CMakeCache.txt" && sweeps+=(t55_fault_panel_tests)
: >"$sweep_log"
if cmake --build "$sweep_build" --parallel "${T55_JOBS:-$(nproc)}" --target "${sweeps[@]}" >>"$sweep_log" 2>&1; then
  for s in "${sweeps[@]}"; do
    QT_QPA_PLATFORM=offscreen LSAN_OPTIONS=suppressions="$here/tests/lsan.supp" \
      "$sweep_build/tests/fault/$s" >>"$sweep_log" 2>&1 || sweep_ok=0
  done
else
  sweep_ok=0
fi
[ "$sweep_ok" -eq 1 ] || tail -n 60 "$sweep_log" >&2

# Figures.
total=0
crashes_total=0
printf '\n%-22s %14s %8s %12s\n' target inputs crashes regressions
for t in "${targets[@]}"; do
  inputs=0
  for f in "$fuzz_dir/logs/$t"/*.log; do
    n=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$f" | tail -n 1)
    inputs=$(( inputs + ${n:-0} ))
  done
  crashes=$(find "$fuzz_dir/findings/$t" -type f \( -name 'crash-*' -o -name 'timeout-*' \
    -o -name 'oom-*' -o -name 'leak-*' \) -newer "$fuzz_dir/replay/$t.log" | wc -l)
  kept=0
  [ -d "fuzz/regressions/$t" ] && kept=$(find "fuzz/regressions/$t" -type f | wc -l)
  printf '%-22s %14d %8d %12d\n' "$t" "$inputs" "$crashes" "$kept"
  total=$(( total + inputs ))
  crashes_total=$(( crashes_total + crashes ))
done
printf '%-22s %14d %8d\n' total "$total" "$crashes_total"

injected=0
survived=0
while read -r i v; do
  injected=$(( injected + i ))
  survived=$(( survived + v ))
done < <(sed -n 's/^fault sweep: faults injected: \([0-9]*\), survived: \([0-9]*\)$/\1 \2/p' "$sweep_log")
echo "fault sweep: faults injected $injected, survived $survived"

status=0
if [ ${#replay_failed[@]} -gt 0 ]; then
  echo "FAILED: replay of kept inputs: ${replay_failed[*]} (logs in build-fuzz/replay/)" >&2
  status=1
fi
if [ "$crashes_total" -gt 0 ] || [ "$fuzz_failed" -ne 0 ]; then
  echo "FAILED: findings in build-fuzz/findings/ (logs in build-fuzz/logs/)" >&2
  status=1
fi
if [ "$sweep_ok" -ne 1 ] || [ "$injected" -eq 0 ] || [ "$injected" -ne "$survived" ]; then
  echo "FAILED: fault sweep (log: build-fuzz/sweep.log)" >&2
  status=1
fi
if [ "$total" -lt "$min_inputs" ]; then
  echo "FAILED: $total inputs tried, fewer than $min_inputs" >&2
  status=1
fi
exit "$status"
