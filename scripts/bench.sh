#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench) and runs every benchmark
# binary, printing its figures. Arguments go to each binary, e.g.
#   ./scripts/bench.sh --benchmark_filter=Refresh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

./scripts/build.sh build-bench -DCMAKE_BUILD_TYPE=Release -DT55_BUILD_BENCH=ON -DT55_BUILD_TESTS=OFF

status=0
found=0
for bin in build-bench/bench/t55_*_bench; do
  [ -x "$bin" ] || continue
  found=1
  echo "== $(basename "$bin")"
  "$bin" --benchmark_counters_tabular=true "$@" || status=1
done
if [ "$found" -eq 0 ]; then
  echo "no benchmark binaries found in build-bench/bench" >&2
  exit 1
fi
exit "$status"
