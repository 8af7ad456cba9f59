#!/usr/bin/env bash
# Installs the Debian packages the project needs, once. Safe to run again:
# when everything is present it returns at once.
#   scripts/setup.sh           the Linux build, its tests and the package
#   scripts/setup.sh tango     that, and the Tango device server's library, tools
#                              and Python client (the database and access control
#                              servers are the tango test stage's, which needs
#                              debconf's answers for them: scripts/test-tango-db.sh;
#                              strace for the package check's audit of the server's
#                              system calls)
#   scripts/setup.sh epics     that, and the Channel Access client for Debian's
#                              /usr/bin/python3 (python3-pyepics, which brings
#                              the reference client library libca), by which
#                              the Channel Access server is tested
#   scripts/setup.sh windows   the Windows build (MinGW-w64) and Wine for its tests
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  iproute2 nftables vde-switch vde-wirefilter
  qt6-base-dev qt6-base-dev-tools libgl-dev libx11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  xvfb xauth x11-utils xdotool imagemagick fonts-dejavu-core x11vnc
  desktop-file-utils dpkg-dev file groff-base
  shellcheck
  rpcbind lxi-tools
)
if [ "${1:-}" = tango ]; then
  # python3-tango serves Debian's own /usr/bin/python3, which the tests run.
  packages+=(libtango-dev libtango-tools python3-tango python3 strace)
fi
if [ "${1:-}" = epics ]; then
  packages+=(python3-pyepics python3)
fi
if [ "${1:-}" = windows ]; then
  packages=(build-essential cmake ninja-build g++-mingw-w64-x86-64-posix wine64 googletest)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
# An apt run of the system's own (a fresh machine updates its lists at boot)
# holds the lists' lock, which the lock timeout below may not wait for: try
# the update again for up to five minutes.
for try in $(seq 30); do
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq && break
  [ "$try" -lt 30 ] || exit 1
  echo "apt-get update failed; trying again in 10 s" >&2
  sleep 10
done
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
