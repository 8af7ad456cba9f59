#!/usr/bin/env bash
# Configures and builds one build tree:
#   scripts/build.sh [--target NAME]... DIR [CMAKE ARGS...]
# DIR is configured when it is new, and again when CMAKE ARGS are given; then
# the targets named are built (all of them without --target). Installs the
# Debian packages the build needs first (scripts/setup.sh, which returns at
# once when they are all there).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
targets=()
while [ "${1:-}" = --target ]; do
  [ $# -ge 2 ] || { echo "build.sh: --target needs a name" >&2; exit 2; }
  targets+=("$2")
  shift 2
done
dir=${1:-build}; shift || true
[ "${dir#/}" = "$dir" ] && dir="$here/$dir"
if [ ! -f "$dir/CMakeCache.txt" ] || [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$here" -B "$dir" -G Ninja "$@" >/dev/null
elif [ $# -gt 0 ]; then
  cmake -S "$here" -B "$dir" "$@" >/dev/null
fi
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$dir" --parallel "${T55_JOBS:-$(nproc)}" --target "${targets[@]}"
else
  cmake --build "$dir" --parallel "${T55_JOBS:-$(nproc)}"
fi
