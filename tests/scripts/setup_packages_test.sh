#!/usr/bin/env bash
# scripts/setup.sh against stand-ins for dpkg-query, apt-get and sudo: on a
# machine that lacks every package it installs the tools the other scripts
# call (among them x11vnc, which run-panel.sh offers a headless panel through,
# and ip, nft, vde_switch and wirefilter, which the lossy-link test builds its
# network with); on one that has them all it installs nothing; "setup.sh
# tango" adds the Tango device server's packages and strace; "setup.sh
# epics" the Channel Access client that the Channel Access server's tests
# use.
set -euo pipefail
source_dir=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin"
cat >"$tmp/bin/dpkg-query" <<STUB
#!/bin/sh
[ -f "$tmp/all-installed" ] && printf 'install ok installed'
exit 0
STUB
printf '#!/bin/sh\necho "apt-get $*" >>"%s/calls"\n' "$tmp" >"$tmp/bin/apt-get"
printf '#!/bin/sh\nexec "$@"\n' >"$tmp/bin/sudo"
chmod +x "$tmp/bin/"*

# Runs setup.sh with the arguments before "--" and checks that it installs
# the packages after it.
expect_installed() {
  local arguments=() install package
  while [ "$1" != -- ]; do arguments+=("$1"); shift; done
  shift
  rm -f "$tmp/calls"
  PATH="$tmp/bin:$PATH" bash "$source_dir/scripts/setup.sh" "${arguments[@]}" >/dev/null 2>&1
  install=$(grep ' install ' "$tmp/calls")
  for package in "$@"; do
    case " $install " in
      *" $package "*) ;;
      *)
        echo "setup.sh ${arguments[*]} does not install $package: $install" >&2
        exit 1
        ;;
    esac
  done
}
expect_installed -- x11vnc xvfb xdotool imagemagick cmake ninja-build qt6-base-dev \
  iproute2 nftables vde-switch vde-wirefilter

# The tango set: the same, and the device server's library, tools and client,
# and strace, by which the package check audits the server's system calls.
expect_installed tango -- libtango-dev libtango-tools python3-tango strace cmake qt6-base-dev

# The epics set: the same, and pyepics for Debian's own Python.
expect_installed epics -- python3-pyepics python3 cmake qt6-base-dev

rm -f "$tmp/calls"
touch "$tmp/all-installed"
PATH="$tmp/bin:$PATH" bash "$source_dir/scripts/setup.sh"
if [ -e "$tmp/calls" ]; then
  echo "setup.sh ran apt-get with everything installed:" >&2
  cat "$tmp/calls" >&2
  exit 1
fi
