#!/usr/bin/env bash
# Takes README's screenshot: the panel connected to the simulated controller,
# on a virtual display, cropped to the window.
# Usage: scripts/screenshot.sh [BUILD_DIR] [OUTPUT]   (default: build docs/screenshot.png)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
dir=${1:-build}
[ "${dir#/}" = "$dir" ] && dir="$here/$dir"
out=${2:-docs/screenshot.png}

./scripts/build.sh --target t55t65-panel "$dir"
program="$dir/app/t55t65-panel"
[ -x "$program" ] || { echo "no program at $program" >&2; exit 1; }

# shellcheck source=scripts/lib/xvfb_window.sh
. "$here/scripts/lib/xvfb_window.sh"
trap xvfb_stop EXIT
xvfb_start
export QT_QPA_PLATFORM=xcb LANG=C.UTF-8
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_FONT_DPI
window_start "$program" --simulate
window_wait "$panel_title"
# The window is shown once the panel has connected and read the axis; give
# the toolkit a moment to paint it.
sleep 1
mkdir -p "$(dirname "$out")"
window_shot "$out" || { echo "no picture of the window could be taken" >&2; exit 1; }
echo "wrote $out (${WIDTH}x${HEIGHT})"
