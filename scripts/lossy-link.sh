#!/usr/bin/env bash
# Measures the gateway and "++" Ethernet back ends across the delayed, lossy
# link of tests/network/lossy_link.sh (20 ms +- 5 ms each way, 1 % of the TCP
# packets lost each way, in network namespaces of its own; needs root):
# the share of step moves that complete in a run of 100 and the median time
# from asking for STOP to "E" at the virtual controller. It asserts nothing.
#   scripts/lossy-link.sh [--delay MS+SPREAD] [--loss PERCENT] [gateway|adapter]...
#                         [-- MEASURE ARGS]
# e.g. scripts/lossy-link.sh gateway -- --moves 200 --stops 50
#      scripts/lossy-link.sh --delay 50+10 --loss 3 adapter
# Builds in build/ first (T55_JOBS bounds the build's jobs).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

kinds=()
link=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  case "$1" in
    gateway | adapter) kinds+=("$1") ;;
    --delay | --loss)
      [ $# -ge 2 ] || { echo "lossy-link.sh: $1 needs a value" >&2; exit 2; }
      link+=("$1" "$2")
      shift
      ;;
    *) echo "lossy-link.sh: no kind '$1' (gateway or adapter)" >&2; exit 2 ;;
  esac
  shift
done
[ "${1:-}" != -- ] || shift
[ ${#kinds[@]} -gt 0 ] || kinds=(gateway adapter)

"$here/scripts/build.sh" build >/dev/null
build="$here/build"
cd "$build/tests/network"
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -sr)"
status=0
for kind in "${kinds[@]}"; do
  echo "== $kind"
  bash "$here/tests/network/lossy_link.sh" "${link[@]}" "$kind" "$build/sim/t55t65-sim-$kind" \
    "$build/tests/network/t55_lossy_link_measure" "$@" || status=$?
done
exit "$status"
