# shellcheck shell=bash
# Shared by the script tests that run the real program on a virtual display.
# Source it with the source tree as $1 and the program as $2; it skips the
# test (status 77) without Xvfb or xdotool, and makes the scratch dir $tmp.
# The variables set here are read by the scripts that source this file.
# shellcheck disable=SC2034
source_dir=$1
# shellcheck disable=SC2034
program=$2
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  echo "Xvfb or xdotool is not installed"
  exit 77
fi
# shellcheck disable=SC2034
tmp=$(mktemp -d)

# Whether the trace file $1 ends with the device and then the board going
# offline, as the panel's orderly end leaves it.
ends_offline() {
  tail -n 2 "$1" | head -n 1 | grep -q ' ibonl(2, 0) ' && tail -n 1 "$1" | grep -q ' ibonl(1, 0) '
}
