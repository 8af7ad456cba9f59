#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks it: its control
# fields, the exact list of files it installs, the desktop entry, the icon,
# the manual page against the program's own --help, that the program from
# the package prints the project's version and opens its window from the
# desktop entry's command lines, and that its Tango device server and the
# server's systemd unit are sound and the server answers a Tango client. It changes nothing on the machine unless
# asked: with T55_PACKAGE_INSTALL=1, as root and when the package is not
# already installed, it installs the package with apt, checks the installed
# program, and removes the package again.
# Usage: scripts/check-package.sh [BUILD_DIR]   (default: build)
# Set T55_PACKAGE_FRESH=1 to install it also on a new Debian 12 made with
# debootstrap.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
dir=${1:-build}
[ "${dir#/}" = "$dir" ] && dir="$here/$dir"

name=t55t65-panel
server=t55t65-tango
version=$(sed -n "s/^project($name VERSION \([0-9][0-9.]*\).*/\1/p" CMakeLists.txt)
arch=$(dpkg --print-architecture)
[ -n "$version" ] || { echo "check-package: no project version in CMakeLists.txt" >&2; exit 1; }
[ -f "$dir/CPackConfig.cmake" ] ||
  { echo "check-package: $dir has no CPackConfig.cmake; build it first" >&2; exit 1; }

# shellcheck source=scripts/lib/xvfb_window.sh
. "$here/scripts/lib/xvfb_window.sh"
title=$panel_title
work=$(mktemp -d)
installed_here=0
cleanup() {
  xvfb_stop
  if [ "$installed_here" = 1 ]; then
    apt-get remove -y -qq -o DPkg::Lock::Timeout=120 "$name" >/dev/null 2>&1 || true
  fi
  # Nothing of the host that was mounted into the fresh system may be removed.
  awk -v w="$work/" 'index($2, w) == 1 { print $2 }' /proc/mounts | sort -r |
    while read -r mounted; do umount "$mounted" || umount -l "$mounted"; done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "check-package: FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "check-package: ok: $*"; }

echo "== package from $dir"
if ! cpack --config "$dir/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "check-package: cpack failed" >&2
  exit 1
fi
deb="$work/out/${name}_${version}_${arch}.deb"
[ -f "$deb" ] || { ls "$work/out" >&2; echo "check-package: no $(basename "$deb")" >&2; exit 1; }

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$name" ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project says $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
case "$(field Section)" in
  electronics | science) ;;
  *) fail "Section is '$(field Section)'" ;;
esac
field Maintainer | grep -Eq '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' || fail "Maintainer '$(field Maintainer)'"
[ "$(field Description | wc -l)" -gt 2 ] || fail "Description has no long text"
depends=$(field Depends)
# Dependencies come from the libraries the program links.
echo "$depends" | sed 's/, */\n/g; s/|/\n/g' | awk '{ print $1 }' >"$work/depends"
for lib in libc6 libstdc++6 libqt6core6 libqt6widgets6 libtango9; do
  grep -Fqx "$lib" "$work/depends" || fail "Depends lacks $lib: $depends"
done
echo "$depends" | grep -Eq 'lib(asan|ubsan)' && fail "Depends names a sanitizer runtime: $depends"
[ "$failures" = 0 ] && pass "control fields (Depends: $depends)"

# Exactly these files, with these modes, owned by root: among them every page
# of docs/, which README links.
{
  cat <<EOF
-rwxr-xr-x usr/bin/$name
-rwxr-xr-x usr/bin/$server
-rw-r--r-- usr/lib/systemd/system/$server@.service
-rw-r--r-- usr/share/applications/$name.desktop
-rw-r--r-- usr/share/doc/$name/README.md
-rw-r--r-- usr/share/doc/$name/changelog.gz
-rw-r--r-- usr/share/doc/$name/copyright
-rw-r--r-- usr/share/doc/$name/docs/screenshot.png
-rw-r--r-- usr/share/icons/hicolor/scalable/apps/$name.svg
-rw-r--r-- usr/share/man/man1/$name.1.gz
EOF
  for page in docs/*.md; do echo "-rw-r--r-- usr/share/doc/$name/$page"; done
} | LC_ALL=C sort >"$work/expected"
dpkg-deb -c "$deb" >"$work/contents"
awk '$1 !~ /^d/ { sub("^\\./", "", $6); print $1, $6 }' "$work/contents" | LC_ALL=C sort >"$work/actual"
if diff -u "$work/expected" "$work/actual" >"$work/contents.diff"; then
  pass "file list"
else
  fail "file list differs from the expected one (- expected, + packaged):"
  cat "$work/contents.diff" >&2
fi
awk '$2 != "root/root" { print }' "$work/contents" | grep -q . && fail "files not owned by root"

root="$work/root"
dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin/$name"

# The programs: stripped executables that find their libraries on the system.
for program in "$bin" "$root/usr/bin/$server"; do
  file -b "$program" | grep -q '^ELF .*, stripped' ||
    fail "$(basename "$program") is not a stripped ELF: $(file -b "$program")"
  if readelf -d "$program" | grep -E 'R(UN)?PATH' | grep -q .; then
    fail "$(basename "$program") carries a library search path:" \
      "$(readelf -d "$program" | grep -E 'R(UN)?PATH')"
  fi
done

# The change log's latest entry is this version; the licence is the project's.
changelog="$root/usr/share/doc/$name/changelog.gz"
top=$(zcat "$changelog" 2>/dev/null | head -n 1) || true
[ "$(echo "$top" | cut -d' ' -f1-2)" = "$name ($version)" ] ||
  fail "change log starts with '$top', not an entry for $version"
cmp -s "$root/usr/share/doc/$name/copyright" LICENSE || fail "copyright is not the project's LICENSE"

# The desktop entry, and that what it names is in the package.
entry="$root/usr/share/applications/$name.desktop"
desktop-file-validate "$entry" >"$work/validate" 2>&1 || true
if [ -s "$work/validate" ]; then
  fail "desktop-file-validate:"
  cat "$work/validate" >&2
fi
icon=$(sed -n 's/^Icon=//p' "$entry")
[ "$icon" = "$name" ] || fail "desktop entry names the icon '$icon'"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon $icon.svg"
file -b "$root/usr/share/icons/hicolor/scalable/apps/$name.svg" | grep -q 'SVG' ||
  fail "icon is not an SVG image"
sed -n 's/^Exec=//p' "$entry" >"$work/exec-lines"
[ "$(wc -l <"$work/exec-lines")" -ge 2 ] || fail "desktop entry lacks its simulator action"
grep -qx "$name" "$work/exec-lines" || fail "desktop entry does not start '$name' on the system driver"
grep -qx "$name --simulate" "$work/exec-lines" || fail "no desktop action starts '$name --simulate'"
while read -r program _; do
  [ -x "$root/usr/bin/$program" ] || fail "desktop entry runs '$program', which the package lacks"
done <"$work/exec-lines"
[ "$failures" = 0 ] && pass "program file, desktop entry and icon"

# --version and --help of the packaged program.
run_program() { QT_QPA_PLATFORM=offscreen "$@" 2>&1; }
check_version() {
  local where=$1 output
  shift
  output=$(run_program "$@" --version) || fail "$where --version exits with failure"
  echo "$output" | grep -qx "$name $version" ||
    fail "$where --version prints '$output', expected '$name $version'"
}
check_version "the extracted program" "$bin"
help=$(run_program "$bin" --help) || fail "--help exits with failure"
echo "$help" | grep -oE '(^|[ ,])--[a-z][a-z-]*' | sed 's/^[ ,]*//' | LC_ALL=C sort -u >"$work/help-options"
[ -s "$work/help-options" ] || fail "--help lists no options: $help"

# The manual page: compressed, current, clean to format, and documenting
# exactly the options that --help lists.
page="$root/usr/share/man/man1/$name.1.gz"
gzip -t "$page" || fail "manual page is not a valid gzip file"
zcat "$page" >"$work/page.1"
grep -q "^\.TH .*\"$name $version\"" "$work/page.1" || fail "manual page does not carry version $version"
if ! groff -man -Tutf8 -ww -z "$work/page.1" >"$work/groff.log" 2>&1 || [ -s "$work/groff.log" ]; then
  fail "manual page formats with warnings:"
  cat "$work/groff.log" >&2
fi
# The option entries of OPTIONS: the .TP tag lines that start with an option.
sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$work/page.1" | sed 's/\\-/-/g' |
  grep -A1 --no-group-separator '^\.TP' | grep -v '^\.TP' |
  grep -oE -- '--[a-z][a-z-]*' | LC_ALL=C sort -u >"$work/page-options"
if diff -u "$work/help-options" "$work/page-options" >"$work/options.diff"; then
  pass "manual page documents every option: $(tr '\n' ' ' <"$work/page-options")"
else
  fail "options of --help (-) and of the manual page (+) differ:"
  cat "$work/options.diff" >&2
fi

# The Tango device server: its version, its systemd unit, and that it serves
# the simulated bus's axis to the Python client without a database.
unit="$root/usr/lib/systemd/system/$server@.service"
output=$("$root/usr/bin/$server" --version 2>&1) || fail "$server --version exits with failure"
[ "$output" = "$server $version" ] || fail "$server --version prints '$output'"
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[ "$exec_start" = "/usr/bin/$server %i" ] || fail "the unit starts '$exec_start'"
grep -qx 'KillSignal=SIGTERM' "$unit" || fail "the unit does not end the server by SIGTERM"
grep -qx 'WantedBy=multi-user.target' "$unit" || fail "the unit has no [Install] target"
if command -v systemd-analyze >/dev/null; then
  # An instance of the template, by the unit's own text; the program it
  # names is checked above.
  cp "$unit" "$work/$server@check.service"
  if ! systemd-analyze verify "$work/$server@check.service" >"$work/unit.log" 2>&1 &&
    grep -v "/usr/bin/$server" "$work/unit.log" | grep -q .; then
    fail "systemd-analyze verify:"
    cat "$work/unit.log" >&2
  fi
fi
if /usr/bin/python3 -c 'import tango' 2>/dev/null; then
  port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  env -u TANGO_HOST "$root/usr/bin/$server" package -nodb -dlist t55/axis/1 \
    -ORBendPoint "giop:tcp:127.0.0.1:$port" >"$work/server.log" 2>&1 &
  server_pid=$!
  if env -u TANGO_HOST /usr/bin/python3 - "$port" >"$work/client.log" 2>&1 <<'PY'; then
import sys, time, tango
deadline = time.monotonic() + 20
while True:
    try:
        d = tango.DeviceProxy(f"tango://127.0.0.1:{sys.argv[1]}/t55/axis/1#dbase=no")
        if d.state() == tango.DevState.ON and d.status() == "Stoppage":
            break
    except tango.DevFailed:
        pass
    if time.monotonic() > deadline:
        sys.exit("the packaged server's axis did not come up")
    time.sleep(0.1)
PY
    pass "the packaged $server serves the simulated axis to the Python client"
  else
    fail "the packaged $server did not serve its axis:"
    cat "$work/client.log" "$work/server.log" >&2
  fi
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
else
  echo "check-package: skipped the server's client check: no python3-tango for /usr/bin/python3"
fi
[ "$failures" = 0 ] && pass "$server --version and its systemd unit"

# Each command line of the desktop entry opens the panel's window.
check_window() {
  local bindir=$1 where=$2 line
  if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
    echo "check-package: skipped opening the window ($where): Xvfb or xdotool missing"
    return
  fi
  xvfb_start || { fail "no virtual display for $where"; return; }
  while read -r line; do
    # Word splitting of the entry's Exec value is intended here.
    # shellcheck disable=SC2086
    window_start env QT_QPA_PLATFORM=xcb PATH="$bindir:$PATH" $line
    if window_wait "$title"; then
      wm_class=$(xprop -id "$window_id" WM_CLASS | sed 's/.*= //; s/"//g; s/, / /')
      wm_wanted=$(sed -n 's/^StartupWMClass=//p' "$entry")
      [ -z "$wm_wanted" ] || echo " $wm_class " | grep -q " $wm_wanted " ||
        fail "window class '$wm_class' is not the entry's StartupWMClass '$wm_wanted'"
      pass "'$line' opens \"$title\" ($where)"
    else
      fail "'$line' did not open its window ($where)"
    fi
    window_stop
  done <"$work/exec-lines"
  xvfb_stop
}
check_window "$root/usr/bin" "extracted package"

# Installing with apt, as a user would. One run at a time on a machine.
install_check() {
  exec 9>/tmp/.t55t65-panel-package.lock
  if ! flock -w 600 9; then
    fail "could not take the package install lock"
    exec 9>&-
    return
  fi
  if DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=120 "$deb" >"$work/apt.log" 2>&1; then
    installed_here=1
    [ "$(dpkg-query -W -f='${Version}' "$name")" = "$version" ] || fail "apt installed another version"
    [ "$(command -v "$name")" = "/usr/bin/$name" ] || fail "'$name' on PATH is $(command -v "$name")"
    check_version "the installed program" "/usr/bin/$name"
    check_window /usr/bin "installed package"
    [ "$failures" = 0 ] && pass "apt install ./$(basename "$deb"), then '$name --version'"
    apt-get remove -y -qq -o DPkg::Lock::Timeout=120 "$name" >/dev/null 2>&1 ||
      fail "apt-get remove $name failed"
    installed_here=0
    [ ! -e "/usr/bin/$name" ] || fail "/usr/bin/$name remains after removal"
  else
    cat "$work/apt.log" >&2
    fail "apt-get install $deb failed"
  fi
  exec 9>&-
}
if [ "${T55_PACKAGE_INSTALL:-0}" != 1 ]; then
  echo "check-package: skipped installing with apt (T55_PACKAGE_INSTALL=1 asks for it)"
elif [ "$(id -u)" -ne 0 ]; then
  echo "check-package: skipped installing: not root (checked the extracted package instead)"
elif dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
  echo "check-package: skipped installing: $name is already installed on this machine"
else
  install_check
fi

# On request, the same on a Debian 12 system made from scratch with
# debootstrap (root, and the network to Debian's archive): apt must fetch
# everything the program needs by itself.
fresh_check() {
  local chroot="$work/fresh" x11="$work/fresh/tmp/.X11-unix"
  command -v debootstrap >/dev/null ||
    { fail "the fresh-system check needs debootstrap (apt-get install debootstrap)"; return; }
  echo "== fresh Debian 12 (debootstrap, then apt install ./$(basename "$deb"))"
  if ! debootstrap --variant=minbase bookworm "$chroot" http://deb.debian.org/debian \
    >"$work/debootstrap.log" 2>&1; then
    tail -n 20 "$work/debootstrap.log" >&2
    fail "debootstrap failed"
    return
  fi
  cp /etc/resolv.conf "$chroot/etc/resolv.conf"
  cp "$deb" "$chroot/tmp/"
  if ! chroot "$chroot" env DEBIAN_FRONTEND=noninteractive sh -c \
    "apt-get update -qq && apt-get install -y -qq ./tmp/$(basename "$deb")" \
    >"$work/fresh-apt.log" 2>&1; then
    tail -n 20 "$work/fresh-apt.log" >&2
    fail "apt install on the fresh system failed"
    return
  fi
  check_version "the program on the fresh system" chroot "$chroot" "$name"
  if command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
    xvfb_start || { fail "no virtual display for the fresh system"; return; }
    mkdir -p "$x11"
    mount --bind /tmp/.X11-unix "$x11"
    window_start chroot "$chroot" env DISPLAY="$DISPLAY" "$name" --simulate
    if window_wait "$title"; then
      pass "'$name --simulate' opens its window on the fresh system"
    else
      fail "'$name --simulate' did not open its window on the fresh system"
    fi
    xvfb_stop
    umount "$x11"
  fi
}
if [ "${T55_PACKAGE_FRESH:-0}" = 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    fail "T55_PACKAGE_FRESH=1 needs root"
  else
    fresh_check
  fi
fi

if [ "$failures" != 0 ]; then
  echo "check-package: $failures check(s) failed" >&2
  exit 1
fi
echo "check-package: $(basename "$deb") is sound"
