#!/usr/bin/env bash
# The configuration stops on a library link that runs back up the layers: a
# copy of the tree configures, and with each link of the table below planted
# in its CMakeLists.txt the configuration fails, naming the library and the
# link.
#   layer_links_test.sh SOURCE_DIR CMAKE
set -euo pipefail
source_dir=$1
cmake=$2
# What CMake would take from the caller's environment.
unset CMAKE_GENERATOR CMAKE_TOOLCHAIN_FILE CMAKE_BUILD_TYPE CMAKE_PREFIX_PATH
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
# shellcheck source=tests/scripts/planted_lib.sh
. "$(dirname "$0")/planted_lib.sh"

# CMakeLists.txt | the link line as it is | as planted | what the configuration must say
cases=(
  'service/CMakeLists.txt|t55_controller t55_timing Threads::Threads|t55_controller t55_timing t55_sim Threads::Threads|t55_service links t55_sim: its layer may not use that library'
  'server/CMakeLists.txt|t55_service t55_bus PRIVATE|t55_service t55_bus t55_app PRIVATE|t55_server_core links t55_app: its layer may not use that library'
  'station/CMakeLists.txt|t55_service t55_bus PRIVATE|t55_service t55_bus t55_server_core PRIVATE|t55_station links t55_server_core: its layer may not use that library'
  'controller/CMakeLists.txt|PUBLIC t55_gpib_common PRIVATE|PUBLIC t55_gpib PRIVATE|t55_controller links t55_gpib: its layer may not use that library'
)

# Configures the copy without the toolkit, Tango or the tests: the libraries
# below them are all there is to check.
configure() {
  rm -rf "$copy/build"
  "$cmake" -S "$copy/tree" -B "$copy/build" -DT55_BUILD_PANEL=OFF -DT55_BUILD_TESTS=OFF \
    -DT55_BUILD_BENCH=OFF -DT55_BUILD_SOAK=OFF -DT55_BUILD_TANGO=OFF -DT55_FUZZ=OFF 2>&1
}

failures=0
copy_tree "$source_dir" "$copy/tree"
if ! out=$(configure); then
  echo "the tree as it is does not configure:" >&2
  printf '%s\n' "$out" >&2
  exit 1
fi
for entry in "${cases[@]}"; do
  IFS='|' read -r file before after expected <<<"$entry"
  copy_tree "$source_dir" "$copy/tree"
  if ! grep -qF -- "$before" "$copy/tree/$file"; then
    echo "$file has no \"$before\" to plant a link in" >&2
    failures=$((failures + 1))
    continue
  fi
  sed -i "s/$before/$after/" "$copy/tree/$file"
  expect_seen "$after in $file" "$expected" configure
done
if [ "$failures" -gt 0 ]; then
  echo "$failures planted link(s) not seen" >&2
  exit 1
fi
echo "the configuration stops on each of ${#cases[@]} planted links"
