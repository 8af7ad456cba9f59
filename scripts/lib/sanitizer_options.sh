# shellcheck shell=bash
# The run-time options of the AddressSanitizer and UndefinedBehaviorSanitizer
# builds; source this file. Any finding ends the process with an error.
#
# intercept_tls_get_addr=0: the sanitizer runtime of GCC 12 and clang 14 takes
# a dynamic TLS block whose address lies 16 bytes past a page boundary for one
# laid out by a glibc older than 2.25 and reads the two words before it as the
# block's bounds; the leak check at exit then scans that made-up range and its
# stop-the-world tracer dies ("Tracer caught signal 11"), by chance, after a
# test has passed. The stand-in driver libraries that the tests load at run
# time hold their per-thread status in such blocks. With the option off, the
# leak check does not scan those blocks: none of them holds a heap pointer.

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Leaks at exit that belong to system libraries, not to this program.
LSAN_OPTIONS=suppressions="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tests/lsan.supp"
export LSAN_OPTIONS
