#!/usr/bin/env bash
# Runs every test: the plain build, then the same suite under AddressSanitizer
# and UndefinedBehaviorSanitizer. Installs what a fresh machine lacks first.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
./scripts/setup.sh

jobs=${T55_JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen

echo "== plain build"
./scripts/build.sh build
ctest --test-dir build --output-on-failure --parallel "$jobs"

echo "== sanitizer build (ASan + UBSan)"
./scripts/build.sh build-asan -DT55_SANITIZE=ON -DT55_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS=suppressions="$here/tests/lsan.supp" \
  ctest --test-dir build-asan --output-on-failure --parallel "$jobs"

./scripts/reliability.sh --ci --sweep-build build  # fuzzing slice, kept inputs, fault sweep

./scripts/test-windows.sh  # Windows build (MinGW-w64), its tests under Wine

echo "== Debian package"
./scripts/check-package.sh build
