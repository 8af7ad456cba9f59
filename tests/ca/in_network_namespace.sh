#!/bin/sh
# Runs COMMAND [ARGS...] in a network namespace of its own with loopback up,
# where nftables rules touch nothing outside it and end with it. Exit 77
# (skipped) where no namespace can be made (not root) or nft is missing.
#   in_network_namespace.sh COMMAND [ARGS...]
if ! unshare --net true 2>/dev/null; then
  echo "skipped: no network namespace of its own (needs root)"
  exit 77
fi
if ! command -v nft >/dev/null 2>&1; then
  echo "skipped: no nft"
  exit 77
fi
exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
