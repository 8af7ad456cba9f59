#!/usr/bin/env bash
# Runs a client program across a delayed, lossy link to the simulated gateway
# or "++" Ethernet adapter, each in a network namespace of this script's own:
#
#   lossy_link.sh [--delay MS+SPREAD] [--loss PERCENT] gateway|adapter SERVER CLIENT [ARG...]
#
# SERVER is t55t65-sim-gateway or t55t65-sim-adapter; CLIENT runs with its
# ARGs and --url=URL (the --bus URL that reaches the server) and
# --line-log=FILE (the server's log of the lines its controller received).
# The exit status is the client's; 77 (with the reason) when namespaces
# cannot be made here. Files go into the current directory's lossy-KIND/.
#
#   client namespace          wire namespace                   server namespace
#   (the script's own)
#   lossy0 10.55.65.1/30 ---- wire0 on bridge brc, with tapa
#                             tapa = vde_switch = wirefilter = tapb
#                             wire1 on bridge brs, with tapb ---- lossy1 10.55.65.2/30
#
# wirefilter delays every frame by 20 ms +- 5 ms (uniform; --delay) each way,
# as the kernel here has no netem; nftables in the server namespace drops 1 %
# (--loss, a whole number) of the TCP packets each way. Everything lives in a
# PID namespace and network namespaces that nothing names: when the script
# ends, however it ends (even killed by ctest at its time limit), the kernel
# ends every process and takes down every namespace, link and tap device. A
# trap ends them in order first whenever the script can still run it.
set -euo pipefail

client_address=10.55.65.1
server_address=10.55.65.2

skip() {
  echo "lossy_link: skipped: $*" >&2
  exit 77
}

if [ "${1:-}" != --inside ]; then
  delay=20+5 # ms, value+uniform spread, each way
  loss=1     # percent of the TCP packets each way
  while [ $# -ge 2 ]; do
    case "$1:$2" in
      --delay:*) delay=$2 ;;
      --loss:*) loss=$2 ;;
      *) break ;;
    esac
    shift 2
  done
  [[ $delay =~ ^[0-9]+(\+[0-9]+)?$ ]] || { echo "lossy_link: --delay $delay: not MS or MS+SPREAD" >&2; exit 2; }
  if ! [[ $loss =~ ^[0-9]+$ ]] || [ "$loss" -gt 100 ]; then
    echo "lossy_link: --loss $loss: not a whole percentage" >&2
    exit 2
  fi
  [ $# -ge 3 ] || {
    echo "usage: lossy_link.sh [--delay MS+SPREAD] [--loss PERCENT] gateway|adapter SERVER CLIENT [ARG...]" >&2
    exit 2
  }
  case "$1" in gateway | adapter) ;; *) echo "lossy_link: no kind '$1'" >&2; exit 2 ;; esac
  [ "$(id -u)" -eq 0 ] || skip "network namespaces need root (this is uid $(id -u))"
  for tool in ip unshare nsenter vde_switch wirefilter nft; do
    command -v "$tool" >/dev/null || skip "no $tool (scripts/setup.sh installs it)"
  done
  unshare --net true 2>/dev/null || skip "cannot make a network namespace here"
  unshare --net ip link add t55probe0 type veth peer name t55probe1 2>/dev/null ||
    skip "cannot make a veth pair in a network namespace"
  [ -c /dev/net/tun ] || skip "no /dev/net/tun for tap devices"
  work="$PWD/lossy-$1"
  rm -rf "$work"
  mkdir -p "$work"
  # The script's own PID namespace (its PID 1 is the script) and network
  # namespace; --kill-child ends it all when unshare is killed.
  exec unshare --net --pid --fork --kill-child --mount --mount-proc \
    bash "$0" --inside "$work" "$delay" "$loss" "$@"
fi

shift
work=$1 delay=$2 loss=$3 kind=$4 server=$5 client=$6
shift 6

pids=()
server_pid=
M=''
S=''
in_wire() { nsenter --net="/proc/$M/ns/net" "$@"; }
in_server() { nsenter --net="/proc/$S/ns/net" "$@"; }

# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  # The server first, so that it ends as a program ends on a signal.
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ -n "$S" ] && [ -e "/proc/$S" ]; then
    in_server nft list table inet lossy >"$work/nft.txt" 2>&1 || true
    echo "lossy_link: TCP packets into the server, dropped: $(counted in); out of it: $(counted out)"
  fi
  if [ -s "$work/vde.pid" ]; then pids+=("$(cat "$work/vde.pid")"); fi
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  ip link del lossy0 2>/dev/null || true
  if [ "$status" -ne 0 ]; then
    local f
    for f in server.err wire.log vde.log; do
      [ -s "$work/$f" ] && { echo "--- $f"; tail -n 20 "$work/$f"; }
    done >&2
  fi
  exit "$status"
}
# "M of N" (dropped of all) from a chain's two counters in nft.txt.
# shellcheck disable=SC2317  # run by cleanup
counted() {
  awk -v chain="$1" '
    $1 == "chain" { in_chain = ($2 == chain) }
    in_chain && /counter packets/ {
      n = 0
      for (i = 1; i < NF; ++i) if ($i == "packets") c[++n] = $(i + 1)
      printf "%s of %s", c[2], c[1]
    }' "$work/nft.txt"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

ip link set lo up
# Two more network namespaces, each held by a process of its own.
unshare --net sleep infinity &
M=$!
pids+=("$M")
unshare --net sleep infinity &
S=$!
pids+=("$S")
for _ in $(seq 100); do
  [ "$(readlink "/proc/$M/ns/net")" != "$(readlink /proc/self/ns/net)" ] &&
    [ "$(readlink "/proc/$S/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
  sleep 0.01
done

ip link add lossy0 type veth peer name wire0 netns "$M"
in_wire ip link add wire1 type veth peer name lossy1 netns "$S"
in_wire ip tuntap add dev tapa mode tap
in_wire ip tuntap add dev tapb mode tap
in_wire ip link add brc type bridge
in_wire ip link add brs type bridge
for l in wire0 tapa; do in_wire ip link set "$l" master brc; done
for l in wire1 tapb; do in_wire ip link set "$l" master brs; done
for l in lo wire0 wire1 tapa tapb brc brs; do in_wire ip link set "$l" up; done
ip addr add "$client_address/30" dev lossy0
ip link set lossy0 up
in_server ip addr add "$server_address/30" dev lossy1
in_server ip link set lossy1 up
in_server ip link set lo up

in_wire vde_switch --daemon --hub --tap tapa --sock "$work/vde" --pidfile "$work/vde.pid" \
  </dev/null >"$work/vde.log" 2>&1
# wirefilter reads commands from its standard input and ends at its end: a
# FIFO opened for reading and writing never ends.
mkfifo "$work/wire.in"
in_wire wirefilter -v "$work/vde:tap://tapb" -d "$delay" 0<>"$work/wire.in" >"$work/wire.log" 2>&1 &
pids+=("$!")

in_server nft -f - <<EOF
table inet lossy {
  chain in {
    type filter hook input priority 0; policy accept;
    meta l4proto tcp counter numgen random mod 100 < $loss counter drop
  }
  chain out {
    type filter hook output priority 0; policy accept;
    meta l4proto tcp counter numgen random mod 100 < $loss counter drop
  }
}
EOF

case "$kind" in
  gateway) server_args=(--listen "$server_address" --log-lines) ;;
  adapter) server_args=(--tcp 0 --listen "$server_address" --log-lines) ;;
esac
in_server "$server" "${server_args[@]}" >"$work/lines.log" 2>"$work/server.err" &
server_pid=$!
port=
for _ in $(seq 500); do
  case "$kind" in
    gateway) port=$(sed -n 's/^core channel: .*:\([0-9][0-9]*\)$/\1/p' "$work/lines.log") ;;
    adapter) port=$(sed -n '1{/^[0-9][0-9]*$/p}' "$work/lines.log") ;;
  esac
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || { echo "lossy_link: $server ended" >&2; exit 1; }
  sleep 0.01
done
[ -n "$port" ] || { echo "lossy_link: $server named no port" >&2; exit 1; }
case "$kind" in
  gateway) url="vxi11://$server_address:$port/gpib0" ;;
  adapter) url="prologix+tcp://$server_address:$port" ;;
esac

# The wire is up once the server answers across it.
for _ in $(seq 100); do
  timeout 1 bash -c "exec 3<>/dev/tcp/$server_address/$port" 2>/dev/null && break
  sleep 0.05
done
echo "lossy_link: $url, $delay ms each way, $loss % of TCP packets lost each way"
status=0
"$client" "$@" "--url=$url" "--line-log=$work/lines.log" || status=$?
exit "$status"
