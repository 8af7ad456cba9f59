#!/usr/bin/env bash
# Each build switch may be turned off alone: the tree configures with each
# T55_BUILD_ switch off and the others as they default, and every project
# library a target links is then among those configured (a link to one left
# out would fail only at the linker). And the configuration stops on such a
# link: with the test support built for the tests alone, a build without
# tests stops, naming the benchmark that links it.
#   build_switches_test.sh SOURCE_DIR CMAKE
set -euo pipefail
# shellcheck source=tests/scripts/planted_lib.sh
. "$(dirname "$0")/planted_lib.sh"
switches=(T55_BUILD_TESTS T55_BUILD_BENCH T55_BUILD_TANGO T55_BUILD_PANEL T55_BUILD_SOAK)
source_dir=$1
cmake=$2
# Nothing of the caller's CMake settings.
unset CMAKE_GENERATOR CMAKE_TOOLCHAIN_FILE CMAKE_BUILD_TYPE CMAKE_PREFIX_PATH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Configures the tree at $1 into a fresh build folder with the arguments after it.
configure() {
  local tree=$1
  shift
  rm -rf "$work/build"
  "$cmake" -S "$tree" -B "$work/build" "$@" 2>&1
}

failures=0
for switch in "${switches[@]}"; do
  if ! out=$(configure "$source_dir" "-D$switch=OFF"); then
    echo "the tree does not configure with $switch=OFF:" >&2
    printf '%s\n' "$out" >&2
    failures=$((failures + 1))
  fi
done

copy_tree "$source_dir" "$work/tree"
before='if(T55_BUILD_TESTS OR T55_BUILD_BENCH)'
if grep -qxF -- "$before" "$work/tree/CMakeLists.txt"; then
  sed -i "s/^if(T55_BUILD_TESTS OR T55_BUILD_BENCH)$/if(T55_BUILD_TESTS)/" "$work/tree/CMakeLists.txt"
  expect_seen "the test support for the tests alone" \
    "links t55_test_support, which this configuration does not build" \
    configure "$work/tree" -DT55_BUILD_TESTS=OFF
else
  echo "CMakeLists.txt has no \"$before\" to plant the fault in" >&2
  failures=$((failures + 1))
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "each of ${#switches[@]} switches off alone configures; a link left out stops it"
