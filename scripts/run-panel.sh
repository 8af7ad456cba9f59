#!/usr/bin/env bash
# Sets up and builds, then runs a traced session with the built-in virtual
# stage controller on the simulated bus.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
./scripts/setup.sh
./scripts/build.sh build
exec ./build/sim/t55t65-bus-demo "$@"
