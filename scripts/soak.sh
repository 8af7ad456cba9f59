#!/usr/bin/env bash
# Builds the soak (Release, in build-soak) and runs it: the real panel through
# MOVES moves on the simulated controller (default 100000; a few minutes),
# printing its memory after the warm-up, as it goes and at the end.
#   ./scripts/soak.sh [MOVES]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
export QT_QPA_PLATFORM=offscreen

./scripts/build.sh build-soak -DCMAKE_BUILD_TYPE=Release -DT55_BUILD_TESTS=OFF \
  -DT55_BUILD_BENCH=OFF -DT55_BUILD_SOAK=ON
exec build-soak/soak/t55_panel_soak "$@"
