# shellcheck shell=bash
# Helpers for running the panel on a virtual display; source this file.
# xvfb_start            starts Xvfb on a free display and exports DISPLAY
# window_start CMD...   runs CMD on that display in the background
# window_wait TITLE     waits for CMD's window named TITLE; sets window_id
# window_stop           ends CMD by SIGTERM (the panel then stops a move and
#                       goes offline) and waits for it, by SIGKILL after 10 s;
#                       sets window_status and removes CMD's output
# window_shot FILE      writes a picture of the window (window_id), cropped
#                       to it, to FILE; false when it could not
# xvfb_stop             window_stop, then ends Xvfb
# Each wait gives up after a bound and reports why, so nothing hangs.

# The caption of the panel's main window, for window_wait.
# shellcheck disable=SC2034
panel_title="T55/T65Controller sample program"

xvfb_pid=""
window_pid=""
window_id=""
window_log=""
window_status=""

xvfb_start() {
  local fifo_dir
  fifo_dir=$(mktemp -d)
  # Xvfb picks a free display itself and writes its number once it accepts
  # connections, so two runs at the same time never collide. It runs in a
  # session of its own: Ctrl-C or a hang-up of the terminal would end it at
  # once, and the program on it would lose its display before it could end
  # in order. -noreset: an X server resets when its last client leaves and
  # drops a client that connects meanwhile, such as the program while a
  # window search leaves.
  setsid Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset 9>"$fifo_dir/display" \
    >"$fifo_dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  local tries=0
  while [ ! -s "$fifo_dir/display" ]; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null || [ $tries -ge 200 ]; then
      echo "Xvfb did not start:" >&2
      cat "$fifo_dir/xvfb.log" >&2
      rm -rf "$fifo_dir"
      return 1
    fi
    tries=$((tries + 1))
    sleep 0.1
  done
  DISPLAY=":$(tr -d '[:space:]' <"$fifo_dir/display")"
  export DISPLAY
  rm -rf "$fifo_dir"
}

window_start() {
  window_log=$(mktemp)
  "$@" >"$window_log" 2>&1 &
  window_pid=$!
}

window_wait() {
  local title=$1 tries=0
  window_id=""
  while [ -z "$window_id" ]; do
    if ! kill -0 "$window_pid" 2>/dev/null; then
      echo "the program ended before its window \"$title\" appeared; its output:" >&2
      cat "$window_log" >&2
      return 1
    fi
    if [ $tries -ge 300 ]; then
      echo "no window \"$title\" appeared within 30 s; the program's output:" >&2
      cat "$window_log" >&2
      return 1
    fi
    window_id=$(xdotool search --all --onlyvisible --pid "$window_pid" --name "^${title}\$" \
      2>/dev/null | head -n 1 || true)
    tries=$((tries + 1))
    [ -n "$window_id" ] || sleep 0.1
  done
}

# Sets WIDTH, HEIGHT, X and Y to the window's geometry.
window_shot() {
  local geometry
  geometry=$(xdotool getwindowgeometry --shell "$window_id" 2>/dev/null) || return 1
  eval "$geometry"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$1.tmp.png" 2>/dev/null &&
    mv -f "$1.tmp.png" "$1"
}

window_stop() {
  if [ -n "$window_pid" ]; then
    kill -TERM "$window_pid" 2>/dev/null || true
    local tries=0
    while kill -0 "$window_pid" 2>/dev/null && [ $tries -lt 100 ]; do
      tries=$((tries + 1))
      sleep 0.1
    done
    if kill -0 "$window_pid" 2>/dev/null; then
      echo "the program did not end within 10 s of SIGTERM; killing it" >&2
      kill -KILL "$window_pid" 2>/dev/null || true
    fi
    # The program's exit status, for the scripts that source this file.
    # shellcheck disable=SC2034
    window_status=0
    # shellcheck disable=SC2034
    wait "$window_pid" 2>/dev/null || window_status=$?
    window_pid=""
  fi
  [ -z "$window_log" ] || rm -f "$window_log"
  window_log=""
}

xvfb_stop() {
  window_stop
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
}
