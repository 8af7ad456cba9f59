#!/usr/bin/env bash
# Builds the three Debian packages from a build tree and checks them: the
# panel's (t55t65-panel), the Tango device server's (t55t65-tango, which
# must not need Qt) and the Channel Access server's (t55t65-ca, which must
# need neither Qt nor Tango). For each: its control fields, the exact list of files it
# installs, its change log and licence. For the panel: the desktop entry, the
# icon, the manual page against the program's own --help, that the program
# prints the project's version and opens its window from the desktop entry's
# command lines. For each server: that it links no Qt (nor Tango, for the
# Channel Access server) and nothing it depends on pulls them in, its
# maintainer scripts, that its systemd unit is sound and scores as hardened,
# and that it answers its client (Tango's, or pyepics) as an unprivileged
# user while only making the system calls and opening the socket families
# its unit allows. It changes nothing on the machine unless asked: with
# T55_PACKAGE_INSTALL=1, as root and when neither package is already
# installed, it installs the packages with apt (the server's first, alone),
# checks what they installed, and purges them again.
# Usage: scripts/check-package.sh [BUILD_DIR]   (default: build)
# Set T55_PACKAGE_FRESH=1 to install them also on a new Debian 12 made with
# debootstrap.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
dir=${1:-build}
[ "${dir#/}" = "$dir" ] && dir="$here/$dir"

name=t55t65-panel
server=t55t65-tango
# The Channel Access server, which needs neither Qt nor Tango.
ca=t55t65-ca
# The system user of the server's unit, which its package makes.
user=t55t65-tango
# The most that systemd-analyze security may rate the server's unit at
# (0 is the least exposed, 10 the most).
max_exposure=4.5
version=$(sed -n "s/^project($name VERSION \([0-9][0-9.]*\).*/\1/p" CMakeLists.txt)
arch=$(dpkg --print-architecture)
[ -n "$version" ] || { echo "check-package: no project version in CMakeLists.txt" >&2; exit 1; }
[ -f "$dir/CPackConfig.cmake" ] ||
  { echo "check-package: $dir has no CPackConfig.cmake; build it first" >&2; exit 1; }

# shellcheck source=scripts/lib/xvfb_window.sh
. "$here/scripts/lib/xvfb_window.sh"
title=$panel_title
work=$(mktemp -d)
installed_here=()
server_pid=
cleanup() {
  xvfb_stop
  if [ -n "$server_pid" ]; then
    kill -KILL "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  [ ${#installed_here[@]} -eq 0 ] || purge "${installed_here[@]}" >/dev/null 2>&1 || true
  # Nothing of the host that was mounted into the fresh system may be removed.
  awk -v w="$work/" 'index($2, w) == 1 { print $2 }' /proc/mounts | sort -r |
    while read -r mounted; do umount "$mounted" || umount -l "$mounted"; done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

# Purges those of the packages that dpkg still knows: a package with no
# configuration files is gone entirely once removed.
purge() {
  local package_name known=()
  for package_name in "$@"; do
    dpkg-query -W "$package_name" >/dev/null 2>&1 && known+=("$package_name")
  done
  [ ${#known[@]} -eq 0 ] || apt-get purge -y -qq -o DPkg::Lock::Timeout=120 "${known[@]}"
}

failures=0
fail() {
  echo "check-package: FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "check-package: ok: $*"; }

echo "== packages from $dir"
if ! cpack --config "$dir/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "check-package: cpack failed" >&2
  exit 1
fi
deb="$work/out/${name}_${version}_${arch}.deb"
server_deb="$work/out/${server}_${version}_${arch}.deb"
ca_deb="$work/out/${ca}_${version}_${arch}.deb"
for package in "$deb" "$server_deb" "$ca_deb"; do
  [ -f "$package" ] ||
    { ls "$work/out" >&2; echo "check-package: no $(basename "$package")" >&2; exit 1; }
done

# Control fields of package $1, named $2, beside package $3; its Depends
# must name each of the packages after them.
field() { dpkg-deb -f "$1" "$2"; }
check_control() {
  local package=$1 package_name=$2 other=$3 lib depends
  shift 3
  [ "$(field "$package" Package)" = "$package_name" ] ||
    fail "$package_name: Package is '$(field "$package" Package)'"
  [ "$(field "$package" Version)" = "$version" ] ||
    fail "$package_name: Version is '$(field "$package" Version)', the project says $version"
  [ "$(field "$package" Architecture)" = "$arch" ] ||
    fail "$package_name: Architecture is '$(field "$package" Architecture)'"
  case "$(field "$package" Section)" in
    electronics | science) ;;
    *) fail "$package_name: Section is '$(field "$package" Section)'" ;;
  esac
  field "$package" Maintainer | grep -Eq '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' ||
    fail "$package_name: Maintainer '$(field "$package" Maintainer)'"
  [ "$(field "$package" Description | wc -l)" -gt 2 ] || fail "$package_name: Description has no long text"
  [ "$(field "$package" Description | head -n 1)" != "$(field "$other" Description | head -n 1)" ] ||
    fail "$package_name: its summary line is the other package's"
  depends=$(field "$package" Depends)
  # Dependencies come from the libraries the program links.
  echo "$depends" | sed 's/, */\n/g; s/|/\n/g' | awk '{ print $1 }' >"$work/$package_name.depends"
  for lib in "$@"; do
    grep -Fqx "$lib" "$work/$package_name.depends" || fail "$package_name: Depends lacks $lib: $depends"
  done
  echo "$depends" | grep -Eq 'lib(asan|ubsan)' &&
    fail "$package_name: Depends names a sanitizer runtime: $depends"
  echo "check-package: $package_name: Depends: $depends"
}
before=$failures
check_control "$deb" "$name" "$server_deb" libc6 libstdc++6 libqt6core6 libqt6widgets6
# The server is in a package of its own.
grep -q '^libtango' "$work/$name.depends" && fail "$name depends on Tango: $(field "$deb" Depends)"
# The server's maintainer scripts make its user with adduser.
check_control "$server_deb" "$server" "$deb" libc6 libstdc++6 libtango9 adduser
# A headless host gets no library of `pattern` ($2, an extended regular
# expression of package names) with server $1: neither the server's own
# dependencies nor anything they depend on in turn is one.
check_no_library() {
  local package_name=$1 pattern=$2 what=$3 package_depends
  grep -Ei "$pattern" "$work/$package_name.depends" >&2 &&
    fail "$package_name depends on $what: $(tr '\n' ' ' <"$work/$package_name.depends")"
  mapfile -t package_depends <"$work/$package_name.depends"
  if apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "${package_depends[@]}" >"$work/$package_name.closure" 2>"$work/closure.log"; then
    grep -v '^ ' "$work/$package_name.closure" | grep -Ei "$pattern" | sort -u >"$work/$package_name.found" || true
    [ -s "$work/$package_name.found" ] &&
      fail "installing $package_name pulls in $what through its dependencies: $(tr '\n' ' ' <"$work/$package_name.found")"
  else
    fail "apt-cache depends of $package_name's dependencies failed: $(cat "$work/closure.log")"
  fi
  return 0
}
check_no_library "$server" '^libqt' Qt
# The Channel Access server's maintainer scripts make its user with adduser;
# it needs neither Qt nor Tango.
check_control "$ca_deb" "$ca" "$server_deb" libc6 libstdc++6 adduser
check_no_library "$ca" '^(libqt|libtango|libomniorb|libzmq)' "Qt or Tango"
[ "$failures" = "$before" ] &&
  pass "control fields of the packages; $server pulls in no Qt, $ca neither Qt nor Tango"

# Exactly these files, with these modes, owned by root: in each package
# README and every page of docs/, which README links.
docs_of() {
  local file
  for file in README.md changelog.gz copyright docs/screenshot.png docs/*.md; do
    echo "-rw-r--r-- usr/share/doc/$1/$file"
  done
}
check_files() {
  local package=$1 package_name=$2
  LC_ALL=C sort >"$work/$package_name.expected"
  dpkg-deb -c "$package" >"$work/$package_name.contents"
  awk '$1 !~ /^d/ { sub("^\\./", "", $6); print $1, $6 }' "$work/$package_name.contents" |
    LC_ALL=C sort >"$work/$package_name.actual"
  if diff -u "$work/$package_name.expected" "$work/$package_name.actual" >"$work/contents.diff"; then
    pass "file list of $package_name"
  else
    fail "file list of $package_name differs from the expected one (- expected, + packaged):"
    cat "$work/contents.diff" >&2
  fi
  if awk '$2 != "root/root" { print }' "$work/$package_name.contents" | grep -q .; then
    fail "$package_name has files not owned by root"
  fi
}
{
  echo "-rwxr-xr-x usr/bin/$name"
  echo "-rw-r--r-- usr/share/applications/$name.desktop"
  echo "-rw-r--r-- usr/share/icons/hicolor/scalable/apps/$name.svg"
  echo "-rw-r--r-- usr/share/man/man1/$name.1.gz"
  docs_of "$name"
} | check_files "$deb" "$name"
{
  echo "-rwxr-xr-x usr/bin/$server"
  echo "-rw-r--r-- usr/lib/systemd/system/$server@.service"
  docs_of "$server"
} | check_files "$server_deb" "$server"
{
  echo "-rwxr-xr-x usr/bin/$ca"
  echo "-rw-r--r-- usr/lib/systemd/system/$ca@.service"
  docs_of "$ca"
} | check_files "$ca_deb" "$ca"

root="$work/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -x "$server_deb" "$root"
dpkg-deb -x "$ca_deb" "$root"
bin="$root/usr/bin/$name"
server_bin="$root/usr/bin/$server"
ca_bin="$root/usr/bin/$ca"

# The programs: stripped executables that find their libraries on the
# system; the servers load no Qt library (nor the Channel Access server
# Tango's), not even through another one.
for program in "$bin" "$server_bin" "$ca_bin"; do
  file -b "$program" | grep -q '^ELF .*, stripped' ||
    fail "$(basename "$program") is not a stripped ELF: $(file -b "$program")"
  if readelf -d "$program" | grep -E 'R(UN)?PATH' | grep -q .; then
    fail "$(basename "$program") carries a library search path:" \
      "$(readelf -d "$program" | grep -E 'R(UN)?PATH')"
  fi
done
check_loads() {
  local program=$1 pattern=$2 what=$3
  if ldd "$root/usr/bin/$program" >"$work/$program.ldd" 2>&1; then
    grep -Ei "$pattern" "$work/$program.ldd" >&2 && fail "$program loads $what"
    grep 'not found' "$work/$program.ldd" >&2 && fail "$program lacks libraries"
  else
    fail "ldd $program: $(cat "$work/$program.ldd")"
  fi
  return 0
}
check_loads "$server" 'libqt' "Qt libraries"
check_loads "$ca" 'libqt|libtango|libomni|libzmq' "Qt's or Tango's libraries"

# Each package's change log starts with this version (the entries name the
# source, the panel's); its licence is the project's.
for package_name in "$name" "$server" "$ca"; do
  changelog="$root/usr/share/doc/$package_name/changelog.gz"
  top=$(zcat "$changelog" 2>/dev/null | head -n 1) || true
  [ "$(echo "$top" | cut -d' ' -f1-2)" = "$name ($version)" ] ||
    fail "$package_name: change log starts with '$top', not an entry for $version"
  cmp -s "$root/usr/share/doc/$package_name/copyright" LICENSE ||
    fail "$package_name: copyright is not the project's LICENSE"
done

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

# The servers' packages: for each, its version, its maintainer scripts, its
# systemd unit, and that it serves the simulated bus's axis to its client as
# its unit would let it, its system calls audited.

# The system calls that a unit's filter lets through: each SystemCallFilter=
# line of "$unit" adds its calls, or with ~ takes them away, groups expanded.
filter_calls() {
  local item
  for item in "$@"; do
    case $item in
      @*)
        systemd-analyze syscall-filter "$item" | sed '1d; /^ *#/d; s/^ *//; /^$/d' >"$work/group"
        mapfile -t members <"$work/group"
        filter_calls "${members[@]}"
        ;;
      *) echo "$item" ;;
    esac
  done
}
allowed_calls() {
  local line allowed denied
  allowed="$work/calls.allowed"
  denied="$work/calls.denied"
  : >"$allowed"
  : >"$denied"
  while read -r line; do
    case $line in
      '~'*) read -ra items <<<"${line#\~}"; filter_calls "${items[@]}" >>"$denied" ;;
      *) read -ra items <<<"$line"; filter_calls "${items[@]}" >>"$allowed" ;;
    esac
  done < <(sed -n 's/^SystemCallFilter=//p' "$unit")
  sort -u "$denied" -o "$denied"
  sort -u "$allowed" | LC_ALL=C comm -23 - "$denied"
}

# A server runs as an unprivileged user with no capabilities and no way to
# gain any, as its unit runs it, where this check is root; under strace, when
# there is one, which records its system calls from its start.
run=(env -u TANGO_HOST)
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && getent passwd nobody >/dev/null; then
  chmod o+x "$work"
  run+=(setpriv --reuid=nobody --regid=nogroup --clear-groups --no-new-privs --inh-caps=-all
    --bounding-set=-all --)
  as="as nobody, without capabilities"
else
  as="as $(id -un)"
fi
tracer=()
# A machine may forbid tracing (a container's seccomp profile, say).
if command -v strace >/dev/null && command -v systemd-analyze >/dev/null &&
  strace -f -qq -o /dev/null true 2>/dev/null; then
  tracer=(strace -f -qq -o "$work/server.trace")
fi
free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts the extracted server "$server_bin" with the arguments given (and the
# environment variables before them, NAME=VALUE), as "${run[@]}" runs it,
# under the tracer; its output goes to $work/server.log.
launch_server() {
  # The wrapper shell writes its process number, which the server takes over.
  # shellcheck disable=SC2016
  "${tracer[@]}" sh -c 'echo $$ >"$1"; shift; exec "$@"' sh "$work/server.pid" \
    "${run[@]}" "$@" >"$work/server.log" 2>&1 &
  wrapper_pid=$!
  for _ in $(seq 100); do [ -s "$work/server.pid" ] && break; sleep 0.1; done
  server_pid=$(cat "$work/server.pid" 2>/dev/null || true)
}

# The Tango server answers the Python client without a database: a move,
# seen by its events, and a stop.
serve_tango() {
  if ! /usr/bin/python3 -c 'import tango' 2>/dev/null; then
    echo "check-package: skipped $server's client check: no python3-tango for /usr/bin/python3"
    return 1
  fi
  local port
  port=$(free_port)
  launch_server "$server_bin" package -nodb -dlist t55/axis/1 -ORBendPoint "giop:tcp:127.0.0.1:$port"
  env -u TANGO_HOST /usr/bin/python3 - "$port" >"$work/client.log" 2>&1 <<'PY'
import sys, threading, time, tango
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
# A move, seen by its events, and a stop: the bus thread, the events and the
# commands all run.
arrived = threading.Event()
def moved(event):
    if not event.err and event.attr_value.value == 300:
        arrived.set()
d.subscribe_event("Position", tango.EventType.CHANGE_EVENT, moved)
d.MoveRelative(300)
if not arrived.wait(20):
    sys.exit("no Position event of 300 within 20 s")
d.Stop()
PY
}

# The Channel Access server serves a motor file's record to pyepics on
# loopback: a move with completion, read back, and a stop.
serve_ca() {
  if ! /usr/bin/python3 -c 'import epics' 2>/dev/null; then
    echo "check-package: skipped $server's client check: no python3-pyepics for /usr/bin/python3"
    return 1
  fi
  local port repeater motors="$work/ca/lab.motors"
  mkdir -p "$work/ca"
  printf '[PKG:m1]\nbus = simulate\nhlm = 100000\nllm = -100000\n' >"$motors"
  chmod -R o+rX "$work/ca"
  port=$(free_port)
  repeater=$(free_port)
  local ca_env=(EPICS_CA_SERVER_PORT="$port" EPICS_CA_REPEATER_PORT="$repeater"
    EPICS_CAS_INTF_ADDR_LIST=127.0.0.1 EPICS_CAS_BEACON_ADDR_LIST=127.0.0.1
    EPICS_CAS_AUTO_BEACON_ADDR_LIST=NO)
  launch_server env "${ca_env[@]}" "$server_bin" "$motors"
  env "${ca_env[@]}" EPICS_CA_ADDR_LIST=127.0.0.1 EPICS_CA_AUTO_ADDR_LIST=NO \
    /usr/bin/python3 - >"$work/client.log" 2>&1 <<'PY'
import sys, epics
m = epics.Motor("PKG:m1", timeout=20)
if m.move(300, wait=True, timeout=20) != 0 or m.get("RRBV") != 300:
    sys.exit(f"the move did not end at 300: RRBV {m.get('RRBV')}")
m.stop()
PY
}

# Package "$1" (its .deb "$2"), whose unit starts "$3" and whose client
# check is function "$4".
check_server() {
  local server=$1 deb=$2 expected_start=$3 serve=$4
  local user=$1 server_bin="$root/usr/bin/$1" unit="$root/usr/lib/systemd/system/$1@.service"
  local before=$failures script exec_start exposure status audit_failures
  check_server_version "the extracted server" "$server_bin"
  rm -rf "$work/control"
  dpkg-deb -e "$deb" "$work/control"
  for script in postinst prerm postrm; do
    if [ ! -f "$work/control/$script" ]; then
      fail "$server has no $script"
      continue
    fi
    [ "$(stat -c %a "$work/control/$script")" = 755 ] ||
      fail "$server's $script has mode $(stat -c %a "$work/control/$script")"
    sh -n "$work/control/$script" || fail "$server's $script is not sound to sh"
    grep -q "$user" "$work/control/$script" || fail "$server's $script does not name its user $user"
  done
  exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
  [ "$exec_start" = "$expected_start" ] || fail "$server's unit starts '$exec_start'"
  grep -qx 'KillSignal=SIGTERM' "$unit" || fail "$server's unit does not end it by SIGTERM"
  grep -qx 'WantedBy=multi-user.target' "$unit" || fail "$server's unit has no [Install] target"
  [ "$(sed -n 's/^User=//p' "$unit")" = "$user" ] || fail "$server's unit does not run as $user"
  grep -qx 'SupplementaryGroups=dialout' "$unit" || fail "$server's unit's user is not in dialout"
  if command -v systemd-analyze >/dev/null; then
    # An instance of the template, by the unit's own text; the program it
    # names is checked above.
    cp "$unit" "$work/$server@check.service"
    if ! systemd-analyze verify "$work/$server@check.service" >"$work/unit.log" 2>&1 &&
      grep -v "/usr/bin/$server" "$work/unit.log" | grep -q .; then
      fail "systemd-analyze verify of $server's unit:"
      cat "$work/unit.log" >&2
    fi
    systemd-analyze security --offline=yes "$work/$server@check.service" >"$work/security.log" 2>&1 || true
    exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9][0-9.]*\).*/\1/p' "$work/security.log")
    if [ -z "$exposure" ]; then
      fail "systemd-analyze security rated no exposure of $server's unit:"
      cat "$work/security.log" >&2
    elif awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e > m) }'; then
      fail "systemd-analyze security rates $server's unit $exposure, more exposed than $max_exposure:"
      grep '✗' "$work/security.log" >&2
    else
      pass "systemd-analyze security rates $server's unit $exposure (at most $max_exposure)"
    fi
  fi

  rm -f "$work/server.pid" "$work/server.trace"
  if "$serve"; then
    pass "the packaged $server serves the simulated axis to its client ($as)"
  elif [ -n "$server_pid" ]; then
    fail "the packaged $server did not serve its axis ($as):"
    cat "$work/client.log" "$work/server.log" >&2
  fi
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    status=0
    wait "$wrapper_pid" || status=$?
    server_pid=
    [ "$status" = 0 ] || fail "$server ended with status $status on SIGTERM"
    if [ ${#tracer[@]} -gt 0 ]; then
      audit_failures=$failures
      # From the server's own start on: what came before is the wrappers'.
      awk -v start="execve(\"$server_bin\"" 'index($0, start) && / = 0$/ { on = 1 } on' \
        "$work/server.trace" >"$work/server.calls"
      [ -s "$work/server.calls" ] || fail "strace recorded no start of $server"
      awk '{ sub(/^[0-9]+ +/, ""); if (match($0, /^[a-z_0-9]+\(/)) print substr($0, 1, RLENGTH - 1) }' \
        "$work/server.calls" | sort -u >"$work/calls.made"
      # A unit without a filter or a list of families allows them all (and
      # its exposure tells).
      if grep -q '^SystemCallFilter=' "$unit"; then
        allowed_calls >"$work/calls.allowed.all"
        LC_ALL=C comm -23 "$work/calls.made" "$work/calls.allowed.all" >"$work/calls.refused"
        [ -s "$work/calls.refused" ] &&
          fail "$server makes system calls that its unit refuses: $(tr '\n' ' ' <"$work/calls.refused")"
      fi
      grep -oE '(socket|socketpair)\(AF_[A-Z0-9]+' "$work/server.calls" | sed 's/.*(//' |
        sort -u >"$work/families.made"
      if grep -q '^RestrictAddressFamilies=' "$unit"; then
        read -ra families <<<"$(sed -n 's/^RestrictAddressFamilies=//p' "$unit")"
        while read -r family; do
          printf '%s\n' "${families[@]}" | grep -qx "$family" ||
            fail "$server opens $family sockets, which its unit does not allow"
        done <"$work/families.made"
      fi
      if grep -qx 'MemoryDenyWriteExecute=yes' "$unit" &&
        grep -E '(mmap|mprotect)\(' "$work/server.calls" | grep 'PROT_WRITE' | grep -q 'PROT_EXEC'; then
        fail "$server maps memory writable and executable, which its unit denies"
      fi
      [ "$failures" = "$audit_failures" ] &&
        pass "$server made $(wc -l <"$work/calls.made") kinds of system call and opened" \
          "$(tr '\n' ' ' <"$work/families.made")sockets, all allowed by its unit"
    else
      echo "check-package: skipped the audit of $server's system calls:" \
        "no strace that may trace here, or no systemd-analyze"
    fi
  fi
  [ "$failures" = "$before" ] && pass "$server --version, its maintainer scripts and its systemd unit"
  return 0
}
check_server_version() {
  local where=$1 output
  shift
  output=$("$@" --version 2>&1) || fail "$where --version exits with failure"
  [ "$output" = "$server $version" ] || fail "$where --version prints '$output', expected '$server $version'"
}
check_server "$server" "$server_deb" "/usr/bin/$server %i" serve_tango
# shellcheck disable=SC2016
check_server "$ca" "$ca_deb" '/usr/bin/t55t65-ca $T55_CA_OPTIONS /etc/t55t65-ca/%i' serve_ca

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

# Installing with apt, as a user would: the server's package first and alone,
# which must bring no Qt, then the panel's. One run at a time on a machine.
# The packages installed whose names match $1 ($2...: run in another system).
installed_matching() {
  local pattern=$1
  shift
  # shellcheck disable=SC2016
  "$@" dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk -v p="$pattern" '$1 == "ii" && $2 ~ p { print $2 }'
}
# The Qt libraries installed ($1...: run in another system).
installed_qt() { installed_matching '^libqt' "$@"; }
# The server's system user, made by its package ($1...: run in a system).
check_user() {
  local where=$1 entry uid shell
  shift
  entry=$("$@" getent passwd "$user") || { fail "no user $user ($where)"; return; }
  uid=$(echo "$entry" | cut -d: -f3)
  shell=$(echo "$entry" | cut -d: -f7)
  if [ "$uid" -le 0 ] || [ "$uid" -ge 1000 ]; then fail "$user is not a system user: $entry ($where)"; fi
  case "$shell" in
    */nologin | */false) ;;
    *) fail "$user can log in: $entry ($where)" ;;
  esac
  "$@" id -nG "$user" | tr ' ' '\n' | grep -qx dialout || fail "$user is not in group dialout ($where)"
}
install_check() {
  local before_failures=$failures
  exec 9>/tmp/.t55t65-panel-package.lock
  if ! flock -w 600 9; then
    fail "could not take the package install lock"
    exec 9>&-
    return
  fi
  # apt installs package $1 named $2 as a user would: on PATH, this version.
  apt_install() {
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      -o DPkg::Lock::Timeout=120 "$1" >"$work/apt.log" 2>&1; then
      cat "$work/apt.log" >&2
      fail "apt-get install $1 failed"
      return 1
    fi
    installed_here+=("$2")
    [ "$(dpkg-query -W -f='${Version}' "$2")" = "$version" ] || fail "apt installed another $2"
    [ "$(command -v "$2")" = "/usr/bin/$2" ] || fail "'$2' on PATH is $(command -v "$2")"
  }
  installed_qt >"$work/qt.before"
  if apt_install "$server_deb" "$server"; then
    check_server_version "the installed server" "/usr/bin/$server"
    installed_qt >"$work/qt.after"
    LC_ALL=C comm -13 "$work/qt.before" "$work/qt.after" >"$work/qt.new"
    [ -s "$work/qt.new" ] && fail "installing $server installed Qt: $(tr '\n' ' ' <"$work/qt.new")"
    check_user "installed package"
    [ "$failures" = "$before_failures" ] &&
      pass "apt install ./$(basename "$server_deb"): no Qt, its user, '$server --version'"
  fi
  # The Channel Access server's alone: neither Qt nor Tango comes with it.
  before_failures=$failures
  installed_matching '^(libtango|libomniorb)' >"$work/tango.before"
  installed_qt >"$work/qt.before"
  if apt_install "$ca_deb" "$ca"; then
    server=$ca check_server_version "the installed Channel Access server" "/usr/bin/$ca"
    installed_qt >"$work/qt.after"
    installed_matching '^(libtango|libomniorb)' >"$work/tango.after"
    LC_ALL=C comm -13 "$work/qt.before" "$work/qt.after" >"$work/qt.new"
    LC_ALL=C comm -13 "$work/tango.before" "$work/tango.after" >>"$work/qt.new"
    [ -s "$work/qt.new" ] && fail "installing $ca installed Qt or Tango: $(tr '\n' ' ' <"$work/qt.new")"
    user=$ca check_user "installed package"
    [ "$failures" = "$before_failures" ] &&
      pass "apt install ./$(basename "$ca_deb"): neither Qt nor Tango, its user, '$ca --version'"
  fi
  before_failures=$failures
  if apt_install "$deb" "$name"; then
    check_version "the installed program" "/usr/bin/$name"
    check_window /usr/bin "installed package"
    [ "$failures" = "$before_failures" ] && pass "apt install ./$(basename "$deb"), then '$name --version'"
  fi
  if [ ${#installed_here[@]} -gt 0 ]; then
    apt-get remove -y -qq -o DPkg::Lock::Timeout=120 "${installed_here[@]}" >/dev/null 2>&1 ||
      fail "apt-get remove ${installed_here[*]} failed"
    for package_name in "${installed_here[@]}"; do
      [ ! -e "/usr/bin/$package_name" ] || fail "/usr/bin/$package_name remains after removal"
    done
    # Removing keeps the server's user; purging takes it away.
    if printf '%s\n' "${installed_here[@]}" | grep -qx "$server"; then
      getent passwd "$user" >/dev/null || fail "removing $server took its user away"
    fi
    purge "${installed_here[@]}" >"$work/purge.log" 2>&1 ||
      { cat "$work/purge.log" >&2; fail "apt-get purge ${installed_here[*]} failed"; }
    installed_here=()
    for package_name in "$user" "$ca"; do
      getent passwd "$package_name" >/dev/null && fail "$package_name remains after purging its package"
      getent group "$package_name" >/dev/null && fail "group $package_name remains after purging its package"
    done
  fi
  exec 9>&-
}
is_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
if [ "${T55_PACKAGE_INSTALL:-0}" != 1 ]; then
  echo "check-package: skipped installing with apt (T55_PACKAGE_INSTALL=1 asks for it)"
elif [ "$(id -u)" -ne 0 ]; then
  echo "check-package: skipped installing: not root (checked the extracted packages instead)"
elif is_installed "$name" || is_installed "$server" || is_installed "$ca"; then
  echo "check-package: skipped installing: $name, $server or $ca is already installed on this machine"
elif getent passwd "$user" >/dev/null || getent passwd "$ca" >/dev/null; then
  echo "check-package: skipped installing: this machine already has a user $user or $ca"
else
  install_check
fi

# On request, the same on a Debian 12 system made from scratch with
# debootstrap (root, and the network to Debian's archive): apt must fetch
# everything the programs need by itself, and the server's package alone
# brings no Qt.
fresh_check() {
  local chroot="$work/fresh" x11="$work/fresh/tmp/.X11-unix" qt before_packages before_failures
  command -v debootstrap >/dev/null ||
    { fail "the fresh-system check needs debootstrap (apt-get install debootstrap)"; return; }
  echo "== fresh Debian 12 (debootstrap, then apt install ./$(basename "$server_deb") and ./$(basename "$deb"))"
  if ! debootstrap --variant=minbase bookworm "$chroot" http://deb.debian.org/debian \
    >"$work/debootstrap.log" 2>&1; then
    tail -n 20 "$work/debootstrap.log" >&2
    fail "debootstrap failed"
    return
  fi
  cp /etc/resolv.conf "$chroot/etc/resolv.conf"
  cp "$deb" "$server_deb" "$chroot/tmp/"
  chroot "$chroot" apt-get update -qq >"$work/fresh-update.log" 2>&1 ||
    { tail -n 20 "$work/fresh-update.log" >&2; fail "apt-get update on the fresh system failed"; return; }
  fresh_install() {
    chroot "$chroot" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./tmp/$(basename "$1")" \
      >"$work/fresh-apt.log" 2>&1 && return
    tail -n 20 "$work/fresh-apt.log" >&2
    fail "apt install of $(basename "$1") on the fresh system failed"
    return 1
  }
  # shellcheck disable=SC2016
  packages_in() { chroot "$chroot" dpkg-query -W -f='${Package}\n' | wc -l; }
  before_packages=$(packages_in)
  before_failures=$failures
  fresh_install "$server_deb" || return
  qt=$(installed_qt chroot "$chroot")
  [ -z "$qt" ] || fail "$server brought Qt onto the fresh system: $(echo "$qt" | tr '\n' ' ')"
  check_server_version "the server on the fresh system" chroot "$chroot" "$server"
  check_user "fresh system" chroot "$chroot"
  [ "$failures" = "$before_failures" ] &&
    pass "$server on the fresh system: no Qt among the" \
      "$(($(packages_in) - before_packages)) packages it brought, its user"
  fresh_install "$deb" || return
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
echo "check-package: $(basename "$deb"), $(basename "$server_deb") and $(basename "$ca_deb") are sound"
