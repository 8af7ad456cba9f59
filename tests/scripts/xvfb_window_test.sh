#!/usr/bin/env bash
# scripts/lib/xvfb_window.sh (run-panel.sh's headless path) with the real
# program: Ctrl-C in the terminal reaches the script's whole process group.
# Xvfb, in a session of its own, must stay up while xvfb_stop ends the panel by
# SIGTERM and waits for it; the panel then ends in order (the device and the
# board offline, status 128 + SIGTERM), not by the loss of its display.
set -euo pipefail
# shellcheck source=tests/scripts/panel_test_lib.sh
. "$(dirname "$0")/panel_test_lib.sh"
trap 'rm -rf "$tmp"' EXIT
export source_dir program tmp

# The inner script expands its variables itself. It starts with SIGINT at
# its default, whatever the caller ignored, so that its trap can be set.
# shellcheck disable=SC2016
env --default-signal=INT setsid -w bash -c '
  set -u
  . "$source_dir/scripts/lib/xvfb_window.sh"
  ended() {
    echo "$xvfb_pid" >"$tmp/xvfb_pid"
    xvfb_stop
    echo "$window_status" >"$tmp/status"
    exit 0
  }
  trap ended INT
  xvfb_start || exit 1
  export QT_QPA_PLATFORM=xcb
  window_start "$program" --simulate --trace "$tmp/trace.txt"
  window_wait "$panel_title" || { xvfb_stop; exit 1; }
  kill -INT 0  # what Ctrl-C does: the signal goes to the whole process group
  sleep 30 &
  wait $!
  xvfb_stop
  exit 1
'

status=$(cat "$tmp/status" 2>/dev/null || echo none)
if [ "$status" != 143 ]; then
  echo "the panel ended with status $status, not by the SIGTERM it handles (143)" >&2
  exit 1
fi
if ! ends_offline "$tmp/trace.txt"; then
  echo "the trace does not end with the device and the board going offline:" >&2
  cat "$tmp/trace.txt" >&2
  exit 1
fi
if kill -0 "$(cat "$tmp/xvfb_pid")" 2>/dev/null; then
  echo "Xvfb was left running" >&2
  exit 1
fi
