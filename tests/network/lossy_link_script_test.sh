#!/usr/bin/env bash
# lossy_link.sh itself: without root it skips with its reason; killed at
# once (as ctest kills a test at its time limit, no trap can run), it leaves
# no process and no network namespace behind.
#   lossy_link_script_test.sh LOSSY_LINK_SH SIM_GATEWAY
set -euo pipefail
script=$1 gateway=$2
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root" >&2; exit 77; }
tmp=$(mktemp -d)
launched=
# Run by the EXIT trap.
# shellcheck disable=SC2317
finish() {
  if [ -n "$launched" ]; then kill -KILL "$launched" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap finish EXIT
cd "$tmp"

# Without root: the reason, and ctest's skip status. The unprivileged user
# runs a copy of the script, since the tree it lies in may be closed to
# others (a checkout in a folder of mode 0700).
status=0
chmod 755 "$tmp"
install -m 644 "$script" "$tmp/lossy_link.sh"
setpriv --reuid=65534 --regid=65534 --clear-groups \
  bash "$tmp/lossy_link.sh" gateway "$gateway" /bin/true >out 2>err || status=$?
if [ "$status" -ne 77 ] || ! grep -q '^lossy_link: skipped: .*root' err; then
  echo "without root: status $status, said: $(cat out err)" >&2
  exit 1
fi

# A client that says it runs, then waits to be killed.
cat >client.sh <<EOF
#!/bin/sh
echo "\$@" >"$tmp/running"
exec sleep 300
EOF
chmod +x client.sh
bash "$script" gateway "$gateway" "$tmp/client.sh" >out 2>err &
launched=$!
for _ in $(seq 200); do
  [ -s running ] && break
  sleep 0.05
done
[ -s running ] || { echo "the client did not start: $(cat out err)" >&2; exit 1; }

# Every namespace of the run, from the processes in its PID namespace.
inner=$(cat "/proc/$launched/task/$launched/children")
inner=${inner%% *}
pid_ns=$(readlink "/proc/$inner/ns/pid")
namespaces() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/ns/pid" 2>/dev/null)" = "$pid_ns" ] && readlink "$p/ns/net" 2>/dev/null
  done | sort -u
  true
}
net_ns=$(namespaces)
[ "$(echo "$net_ns" | wc -l)" -eq 3 ] || { echo "not three network namespaces: $net_ns" >&2; exit 1; }

kill -KILL "$launched"
wait "$launched" 2>/dev/null || true
launched=
# The kernel ends the rest; then nothing holds any of those namespaces.
left=
for _ in $(seq 100); do
  left=$(for p in /proc/[0-9]*; do
    ns=$(readlink "$p/ns/net" 2>/dev/null) || continue
    pns=$(readlink "$p/ns/pid" 2>/dev/null) || continue
    if [ "$pns" = "$pid_ns" ] || grep -qxF "$ns" <<<"$net_ns"; then echo "${p#/proc/}"; fi
  done)
  [ -z "$left" ] && break
  sleep 0.05
done
if [ -n "$left" ]; then
  echo "left running after the kill: $(for p in $left; do tr '\0' ' ' <"/proc/$p/cmdline"; echo; done)" >&2
  exit 1
fi
echo "killed: no process and no namespace left"
