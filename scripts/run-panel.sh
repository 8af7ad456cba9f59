#!/usr/bin/env bash
# Sets up and builds, then opens the operator panel on the built-in simulated
# bus with a virtual stage controller at board 0, address 7.
# Usage: scripts/run-panel.sh [PANEL OPTIONS...]   (see build/app/t55t65-panel --help)
#
# On a desktop the panel opens as a window. Without a display (no DISPLAY or
# WAYLAND_DISPLAY) it runs on a virtual X display instead, and a screenshot of
# it is written to build/panel-screenshot.png after start-up and refreshed
# every 2 seconds until the panel ends (Ctrl-C stops it). The virtual display
# is also offered to VNC viewers on 127.0.0.1 (x11vnc, installed by setup.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
./scripts/build.sh build
program="$here/build/app/t55t65-panel"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ]; then
  exec "$program" --simulate "$@"
fi

# shellcheck source=scripts/lib/xvfb_window.sh
. "$here/scripts/lib/xvfb_window.sh"
vnc_pid=""
stop() {
  [ -z "$vnc_pid" ] || kill "$vnc_pid" 2>/dev/null || true
  xvfb_stop
}
trap stop EXIT
# Ctrl-C, kill and a closed terminal all end the panel through stop(): by
# SIGTERM, which it handles (a move under way is stopped, the device and the
# board go offline), waiting for it to end before the display goes.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

echo "No display found: running the panel on a virtual X display." >&2
xvfb_start
export QT_QPA_PLATFORM=xcb
window_start "$program" --simulate "$@"
window_wait "$panel_title"
shot="$here/build/panel-screenshot.png"
sleep 1
window_shot "$shot"
echo "The panel runs on display $DISPLAY; screenshot: $shot (refreshed every 2 s)." >&2
if command -v x11vnc >/dev/null 2>&1; then
  # The first free port from 5900 on; x11vnc says which once it listens.
  vnc_log="$here/build/x11vnc.log"
  x11vnc -display "$DISPLAY" -localhost -forever -shared -nopw -quiet -autoport 5900 \
    >"$vnc_log" 2>&1 &
  vnc_pid=$!
  vnc_port=""
  for _ in $(seq 50); do
    vnc_port=$(sed -n 's/^PORT=\([0-9]*\)$/\1/p' "$vnc_log" | head -n 1)
    if [ -n "$vnc_port" ] || ! kill -0 "$vnc_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [ -n "$vnc_port" ]; then
    echo "VNC: connect a viewer to 127.0.0.1:$vnc_port to work the panel." >&2
  else
    echo "VNC: x11vnc did not start (see $vnc_log); the screenshot still works." >&2
  fi
fi
echo "Press Ctrl-C to stop." >&2
while kill -0 "$window_pid" 2>/dev/null; do
  sleep 2
  window_shot "$shot" || true
done
wait "$window_pid" 2>/dev/null || true
