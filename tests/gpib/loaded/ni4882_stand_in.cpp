// A stand-in for NI-488.2's library (ni4882.dll on Windows, libgpibapi.so.0
// on Linux), backed by the simulated bus (stand_in_bench.h): byte counts are
// size_t, and the status comes from the per-thread functions. On Windows board
// lookup is the A entry point ibfindA, as there.

#include <cstddef>

#include "stand_in_bench.h"
#include "stand_in_export.h"

namespace {

// The sized calls give the status word back as an unsigned long.
unsigned long word(int status) { return static_cast<unsigned long>(status) & 0xFFFFu; }

long asLong(std::size_t count) { return static_cast<long>(count); }

}  // namespace

STAND_IN_EXPORT unsigned long ThreadIbsta() { return word(stand_in::threadIbsta()); }
STAND_IN_EXPORT unsigned long ThreadIberr() { return 0; }
STAND_IN_EXPORT unsigned long ThreadIbcnt() {
  return static_cast<unsigned long>(stand_in::threadIbcnt());
}
STAND_IN_EXPORT unsigned long ThreadIbcntl() {
  return static_cast<unsigned long>(stand_in::threadIbcnt());
}

#ifdef _WIN32
STAND_IN_EXPORT int ibfindA(const char* name) { return stand_in::ibfind(name); }
#else
STAND_IN_EXPORT int ibfind(const char* name) { return stand_in::ibfind(name); }
#endif
STAND_IN_EXPORT unsigned long ibconfig(int ud, int option, int value) {
  return word(stand_in::ibconfig(ud, option, value));
}
STAND_IN_EXPORT int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
  return stand_in::ibdev(board, pad, sad, tmo, eot, eos);
}
STAND_IN_EXPORT unsigned long ibln(int ud, int pad, int sad, short* listen) {
  return word(stand_in::ibln(ud, pad, sad, listen));
}
STAND_IN_EXPORT unsigned long ibonl(int ud, int v) { return word(stand_in::ibonl(ud, v)); }
STAND_IN_EXPORT unsigned long ibwrt(int ud, const void* buffer, std::size_t count) {
  return word(stand_in::ibwrt(ud, buffer, asLong(count)));
}
STAND_IN_EXPORT unsigned long ibrd(int ud, void* buffer, std::size_t count) {
  return word(stand_in::ibrd(ud, buffer, asLong(count)));
}
STAND_IN_EXPORT unsigned long ibrsp(int ud, char* spr) { return word(stand_in::ibrsp(ud, spr)); }
STAND_IN_EXPORT unsigned long ibwait(int ud, int mask) { return word(stand_in::ibwait(ud, mask)); }
STAND_IN_EXPORT unsigned long ibclr(int ud) { return word(stand_in::ibclr(ud)); }
