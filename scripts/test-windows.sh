#!/usr/bin/env bash
# Builds the Windows executables and DLLs with MinGW-w64 and runs their tests
# under Wine: scripts/test-windows.sh [BUILD_DIR] (default build-windows).
# Wine gets a prefix of its own in a temporary directory, no display, and no
# access to the caller's home; the prefix and its server are gone afterwards.
# Installs what a fresh machine lacks first.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
./scripts/setup.sh windows

dir=${1:-build-windows}
[ "${dir#/}" = "$dir" ] && dir="$here/$dir"
jobs=${T55_JOBS:-$(nproc)}

echo "== build machine's bus demo (the reference trace)"
./scripts/build.sh "$dir/host" -DT55_BUILD_PANEL=OFF -DT55_BUILD_TESTS=OFF -DT55_BUILD_BENCH=OFF

echo "== Windows build (MinGW-w64)"
./scripts/build.sh "$dir" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DT55_HOST_BUS_DEMO="$dir/host/sim/t55t65-bus-demo"

echo "== tests under Wine"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/t55-wine.XXXXXX")
wineserver=/usr/lib/wine/wineserver
export WINEPREFIX="$scratch/prefix" WINEARCH=win64 WINEDEBUG=-all HOME="$scratch/home"
# No Mono or Gecko installer (it would open a window), no menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$HOME" "$WINEPREFIX"
# One server for every test, started here with no terminal or pipe of ours.
"$wineserver" -p </dev/null >/dev/null 2>&1
wine=/usr/lib/wine/wine64
"$wine" wineboot --init </dev/null >"$scratch/wineboot.log" 2>&1
# From here on Wine's null display driver: no window is opened anywhere.
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null \
  >>"$scratch/wineboot.log" 2>&1
"$wineserver" -k && "$wineserver" -w
"$wineserver" -p </dev/null >/dev/null 2>&1
# Wine's services start with the first program; started by a test they would
# hold its output pipe open after it ends.
"$wine" wineboot </dev/null >>"$scratch/wineboot.log" 2>&1
ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout 300
