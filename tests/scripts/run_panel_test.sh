#!/usr/bin/env bash
# scripts/run-panel.sh on a machine without a display, with the real program
# and a stand-in for x11vnc that reports another port than 5900: the script
# offers the port x11vnc took, and Ctrl-C (SIGINT to its process group, as a
# terminal sends it) ends the panel - the device and the board go offline -
# and x11vnc before the script ends with status 130. (That the display stays
# up until the panel has ended is xvfb_window_test.sh's case.)
set -euo pipefail
# shellcheck source=tests/scripts/panel_test_lib.sh
. "$(dirname "$0")/panel_test_lib.sh"
script_pid=""
cleanup() {
  [ -z "$script_pid" ] || kill -TERM "$script_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
tree=$tmp/tree
mkdir -p "$tree/scripts/lib" "$tree/build/app" "$tmp/bin"
cp "$source_dir/scripts/run-panel.sh" "$tree/scripts/"
cp "$source_dir/scripts/lib/xvfb_window.sh" "$tree/scripts/lib/"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/setup.sh"
printf '#!/bin/sh\nexit 0\n' >"$tree/scripts/build.sh"
ln -s "$program" "$tree/build/app/t55t65-panel"
printf '#!/bin/sh\necho $$ >"%s/vnc.pid"\necho PORT=5907\nexec sleep 60\n' "$tmp" >"$tmp/bin/x11vnc"
chmod +x "$tree/scripts/"*.sh "$tmp/bin/x11vnc"

# In a session of its own with SIGINT as a terminal's foreground job has it.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM PATH="$tmp/bin:$PATH" \
  env --default-signal=INT setsid bash "$tree/scripts/run-panel.sh" --trace "$tmp/trace.txt" \
  >"$tmp/out" 2>&1 &
script_pid=$!
for _ in $(seq 300); do
  grep -q 'Press Ctrl-C' "$tmp/out" && break
  kill -0 "$script_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q 'VNC: connect a viewer to 127.0.0.1:5907 ' "$tmp/out"; then
  echo "the script does not offer the port x11vnc took:" >&2
  cat "$tmp/out" >&2
  exit 1
fi

kill -INT -- "-$script_pid"
status=0
wait "$script_pid" || status=$?
script_pid=""
if [ "$status" != 130 ]; then
  echo "run-panel.sh ended with status $status on Ctrl-C, not 130:" >&2
  cat "$tmp/out" >&2
  exit 1
fi
if ! ends_offline "$tmp/trace.txt"; then
  echo "the panel did not end in order:" >&2
  cat "$tmp/trace.txt" >&2
  exit 1
fi
if kill -0 "$(cat "$tmp/vnc.pid")" 2>/dev/null; then
  echo "x11vnc was left running" >&2
  exit 1
fi
