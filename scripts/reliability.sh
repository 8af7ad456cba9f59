#!/usr/bin/env bash
# The reliability campaign in one command. Builds the libFuzzer targets (clang,
# ASan + UBSan) in build-fuzz, replays every kept regression input and seed,
# fuzzes each target for a bounded time, runs the fault-injection sweep, and
# prints one table of figures. The targets are those fuzz/CMakeLists.txt adds.
#
#   scripts/reliability.sh                 full run: 150 s per target
#   scripts/reliability.sh --ci            the CI slice: 5 s per target, the whole sweep
#   options: --seconds N        fuzzing time per target
#            --workers N        fuzzing processes per target (default: cores / targets)
#            --min-inputs N     fail when fewer inputs were tried in all (full run: 10000000)
#            --sweep-build DIR  build tree for the sweep (default build-fault; it is
#                               configured there when missing)
#            --no-sweep         no sweep (scripts/test.sh: both ctest runs ran it)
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
sweep=1
while [ $# -gt 0 ]; do
  case "$1" in
    --ci) seconds=5; workers=1; min_inputs=0 ;;
    --seconds) seconds=$2; shift ;;
    --workers) workers=$2; shift ;;
    --min-inputs) min_inputs=$2; shift ;;
    --sweep-build) sweep_build=$2; shift ;;
    --no-sweep) sweep=0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done
[ "${sweep_build#/}" = "$sweep_build" ] && sweep_build="$here/$sweep_build"

./scripts/setup.sh

fuzz_dir="$here/build-fuzz"
echo "== fuzz targets (clang, ASan + UBSan) in build-fuzz"
fuzz_configure=()
if [ ! -f "$fuzz_dir/CMakeCache.txt" ]; then
  fuzz_configure=(-DCMAKE_CXX_COMPILER=clang++-14 -DT55_FUZZ=ON -DT55_BUILD_PANEL=OFF
    -DT55_BUILD_TESTS=OFF -DT55_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi
./scripts/build.sh --target t55_fuzzers "$fuzz_dir" "${fuzz_configure[@]}"

# Every target that fuzz/CMakeLists.txt adds (fuzz_<target>).
mapfile -t targets < <(sed -n 's/^[[:space:]]*t55_add_fuzzer([[:space:]]*fuzz_\([A-Za-z0-9_]*\).*/\1/p' \
  fuzz/CMakeLists.txt)
[ ${#targets[@]} -gt 0 ] || { echo "no t55_add_fuzzer targets in fuzz/CMakeLists.txt" >&2; exit 1; }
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

# The directories of seeds and kept inputs that target $1 has, into `kept`.
kept_dirs() {
  kept=()
  local d
  for d in "fuzz/corpus/$1" "fuzz/regressions/$1"; do
    if [ -d "$d" ]; then kept+=("$d"); fi
  done
}

# shellcheck source=scripts/lib/sanitizer_options.sh
. "$here/scripts/lib/sanitizer_options.sh"

echo "== replaying regression inputs and seeds"
replay_failed=()
for t in "${targets[@]}"; do
  bin="$fuzz_dir/fuzz/fuzz_$t"
  mkdir -p "$fuzz_dir/replay"
  kept_dirs "$t"
  : >"$fuzz_dir/replay/$t.log"
  if [ ${#kept[@]} -gt 0 ] &&
    ! find "${kept[@]}" -type f -print0 | xargs -0 -r "$bin" >"$fuzz_dir/replay/$t.log" 2>&1; then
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
  kept_dirs "$t"
  for w in $(seq 1 "$workers"); do
    "$bin" "$work" "${kept[@]}" "${dict[@]}" \
      -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -seed="$w$RANDOM" -artifact_prefix="$findings/" \
      >"$logs/$w.log" 2>&1 &
    pids+=($!)
  done
done
fuzz_failed=0
for p in "${pids[@]}"; do wait "$p" || fuzz_failed=1; done

# The fault-injection sweep, built and run in $sweep_build with its output in
# $sweep_log; false when it could not be built or did not pass. It runs
# through the real panel: a tree without the panel has no sweep.
run_sweep() {
  local configure=()
  [ -f "$sweep_build/CMakeCache.txt" ] || configure=(-DT55_BUILD_BENCH=OFF)
  if ! ./scripts/build.sh --target t55_fault_tests "$sweep_build" "${configure[@]}" \
    >>"$sweep_log" 2>&1; then
    grep -q '^T55_BUILD_PANEL:BOOL=ON' "$sweep_build/CMakeCache.txt" 2>/dev/null ||
      echo "$sweep_build is configured without the panel (T55_BUILD_PANEL=OFF)" >>"$sweep_log"
    return 1
  fi
  QT_QPA_PLATFORM=offscreen "$sweep_build/tests/fault/t55_fault_tests" >>"$sweep_log" 2>&1
}

sweep_log="$fuzz_dir/sweep.log"
: >"$sweep_log"
sweep_ok=1
if [ "$sweep" -eq 1 ]; then
  echo "== fault-injection sweep"
  run_sweep || sweep_ok=0
  [ "$sweep_ok" -eq 1 ] || tail -n 60 "$sweep_log" >&2
fi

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
  regressions=0
  [ -d "fuzz/regressions/$t" ] && regressions=$(find "fuzz/regressions/$t" -type f | wc -l)
  printf '%-22s %14d %8d %12d\n' "$t" "$inputs" "$crashes" "$regressions"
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
[ "$sweep" -eq 0 ] || echo "fault sweep: faults injected $injected, survived $survived"

status=0
if [ ${#replay_failed[@]} -gt 0 ]; then
  echo "FAILED: replay of kept inputs: ${replay_failed[*]} (logs in build-fuzz/replay/)" >&2
  status=1
fi
if [ "$crashes_total" -gt 0 ] || [ "$fuzz_failed" -ne 0 ]; then
  echo "FAILED: findings in build-fuzz/findings/ (logs in build-fuzz/logs/)" >&2
  status=1
fi
if [ "$sweep" -eq 1 ] &&
  { [ "$sweep_ok" -ne 1 ] || [ "$injected" -eq 0 ] || [ "$injected" -ne "$survived" ]; }; then
  echo "FAILED: fault sweep (log: build-fuzz/sweep.log)" >&2
  status=1
fi
if [ "$total" -lt "$min_inputs" ]; then
  echo "FAILED: $total inputs tried, fewer than $min_inputs" >&2
  status=1
fi
exit "$status"
