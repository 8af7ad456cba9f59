#!/usr/bin/env bash
# Runs the tests: every stage in turn, or only the stages named.
# Installs what a fresh machine lacks first.
#   scripts/test.sh [STAGE...]
#   lint     shellcheck on every shell script of the tree
#   quick    the plain build (build) and its ctest
#   tango    the Tango device server in the plain build: its end-to-end tests
#            with the Python client (ctest -L tango), then once with the real
#            Tango database (scripts/test-tango-db.sh, which installs MariaDB
#            and tango-db, and starts and stops them)
#   epics    the Channel Access server in the plain build (T55_BUILD_EPICS):
#            its tests (ctest -L epics), end to end through pyepics and the
#            reference client library
#   asan     the build with AddressSanitizer and UndefinedBehaviorSanitizer
#            (build-asan, with the Tango device server) and its ctest
#   fuzz     the fuzzing slice and the replay of kept inputs (the fault sweep
#            is left out: both ctest runs run it)
#   windows  the Windows build (MinGW-w64, build-windows) and its tests under
#            Wine
#   package  the Debian package check, on build (with the Tango server and
#            the Channel Access server)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

stages=(lint quick tango epics asan fuzz windows package)

jobs=${T55_JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen

# Every shell script of the tree outside the build folders, NUL-separated: a
# first line that runs bash or sh, or a shellcheck shell directive (the
# helpers that scripts source). Only folders are pruned by name: build.sh is
# a script like any other.
shell_scripts() {
  local f
  while IFS= read -r -d '' f; do
    if head -n 1 "$f" | grep -Eq '^#!.*[/ ](ba)?sh$' || grep -Iq '^# shellcheck shell=' "$f"; then
      printf '%s\0' "$f"
    fi
  done < <(find . -type d \( -name .git -o -name 'build*' \) -prune -o -type f -print0)
}

run_stage() {
  echo "== $1"
  case "$1" in
    lint) shell_scripts | xargs -0 shellcheck ;;
    quick)
      ./scripts/build.sh build
      ctest --test-dir build --output-on-failure --parallel "$jobs"
      ;;
    tango)
      ./scripts/setup.sh tango
      ./scripts/build.sh build -DT55_BUILD_TANGO=ON
      ctest --test-dir build --output-on-failure --parallel "$jobs" -L tango
      ./scripts/test-tango-db.sh build
      ;;
    epics)
      ./scripts/setup.sh epics
      ./scripts/build.sh build -DT55_BUILD_EPICS=ON
      ctest --test-dir build --output-on-failure --parallel "$jobs" -L epics
      ;;
    asan)
      # With the Tango device server, whose end-to-end tests run it built
      # with the sanitizers.
      ./scripts/setup.sh tango
      ./scripts/build.sh build-asan -DT55_SANITIZE=ON -DT55_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug \
        -DT55_BUILD_TANGO=ON
      (
        # shellcheck source=scripts/lib/sanitizer_options.sh
        . "$here/scripts/lib/sanitizer_options.sh"
        ctest --test-dir build-asan --output-on-failure --parallel "$jobs"
      )
      ;;
    fuzz) ./scripts/reliability.sh --ci --no-sweep ;;
    windows) ./scripts/test-windows.sh ;;
    package)
      ./scripts/setup.sh tango
      ./scripts/setup.sh epics
      ./scripts/build.sh build -DT55_BUILD_TANGO=ON
      ./scripts/check-package.sh build
      ;;
  esac
}

chosen=("$@")
[ $# -gt 0 ] || chosen=("${stages[@]}")
for s in "${chosen[@]}"; do
  case " ${stages[*]} " in
    *" $s "*) ;;
    *) echo "test.sh: no stage '$s'; the stages are: ${stages[*]}" >&2; exit 2 ;;
  esac
done

./scripts/setup.sh
for s in "${chosen[@]}"; do run_stage "$s"; done
