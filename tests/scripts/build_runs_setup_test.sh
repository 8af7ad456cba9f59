#!/usr/bin/env bash
# scripts/build.sh installs the build tools (scripts/setup.sh) before it runs
# CMake: a copy of it in a scratch tree, with setup.sh and cmake replaced by
# stand-ins that log their calls; with --target, only the targets named are
# built.
set -euo pipefail
source_dir=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/tree/scripts" "$tmp/bin"
cp "$source_dir/scripts/build.sh" "$tmp/tree/scripts/"
printf '#!/bin/sh\necho setup >>"%s/calls"\n' "$tmp" >"$tmp/tree/scripts/setup.sh"
printf '#!/bin/sh\necho "cmake $*" >>"%s/calls"\n' "$tmp" >"$tmp/bin/cmake"
chmod +x "$tmp/tree/scripts/setup.sh" "$tmp/bin/cmake"

# Each run: the arguments to build.sh, then the calls it must make.
check() {
  local expected=$2
  : >"$tmp/calls"
  # shellcheck disable=SC2086
  PATH="$tmp/bin:$PATH" T55_JOBS=1 bash "$tmp/tree/scripts/build.sh" $1
  if [ "$(cat "$tmp/calls")" != "$expected" ]; then
    echo "build.sh $1: calls made:" >&2
    cat "$tmp/calls" >&2
    echo "expected:" >&2
    echo "$expected" >&2
    exit 1
  fi
}
check out "setup
cmake -S $tmp/tree -B $tmp/tree/out -G Ninja
cmake --build $tmp/tree/out --parallel 1"
# Only the targets named are built.
check "--target a --target b out -DX=1" "setup
cmake -S $tmp/tree -B $tmp/tree/out -G Ninja -DX=1
cmake --build $tmp/tree/out --parallel 1 --target a b"
