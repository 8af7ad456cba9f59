// A driver library with the call set's C entry points as linux-gpib names
// them, backed by the simulated bus (stand_in_bench.h). It stands in for a
// real driver wherever the program loads one at run time: the tests load it
// through the program's loading code, and the program itself runs on it with
// --gpib-library.
//
// How the status of a call is offered is chosen when the library is built:
//   STAND_IN_STATUS_THREAD   ThreadIbsta/ThreadIbcnt/ThreadIbcntl, plus global
//                            variables that always read ERR, which a caller
//                            must not prefer over the per-thread functions;
//   STAND_IN_STATUS_GLOBALS  the global ibsta/ibcnt/ibcntl variables only;
//   STAND_IN_STATUS_RETURN   nothing but each call's return value.

#include "stand_in_bench.h"
#include "stand_in_export.h"

#if defined(STAND_IN_STATUS_THREAD)
extern "C" {
STAND_IN_EXPORT_DATA volatile int ibsta = 0x8000;
STAND_IN_EXPORT_DATA volatile int ibcnt = -1;
STAND_IN_EXPORT_DATA volatile long ibcntl = -1;
}
STAND_IN_EXPORT int ThreadIbsta() { return stand_in::threadIbsta(); }
STAND_IN_EXPORT int ThreadIbcnt() { return static_cast<int>(stand_in::threadIbcnt()); }
STAND_IN_EXPORT long ThreadIbcntl() { return stand_in::threadIbcnt(); }
#elif defined(STAND_IN_STATUS_GLOBALS)
extern "C" {
STAND_IN_EXPORT_DATA volatile int ibsta = 0;
STAND_IN_EXPORT_DATA volatile int ibcnt = 0;
STAND_IN_EXPORT_DATA volatile long ibcntl = 0;
}
#elif !defined(STAND_IN_STATUS_RETURN)
#error "choose how the stand-in offers the status"
#endif

namespace {

// Leaves the status of the call just made where this build offers it;
// returns `result`.
int offer(int result) {
#if defined(STAND_IN_STATUS_GLOBALS)
  ibsta = stand_in::threadIbsta();
  ibcnt = static_cast<int>(stand_in::threadIbcnt());
  ibcntl = stand_in::threadIbcnt();
#endif
  return result;
}

}  // namespace

STAND_IN_EXPORT int ibfind(const char* name) { return offer(stand_in::ibfind(name)); }
STAND_IN_EXPORT int ibconfig(int ud, int option, int value) {
  return offer(stand_in::ibconfig(ud, option, value));
}
STAND_IN_EXPORT int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
  return offer(stand_in::ibdev(board, pad, sad, tmo, eot, eos));
}
STAND_IN_EXPORT int ibln(int ud, int pad, int sad, short* listen) {
  return offer(stand_in::ibln(ud, pad, sad, listen));
}
STAND_IN_EXPORT int ibonl(int ud, int v) { return offer(stand_in::ibonl(ud, v)); }
STAND_IN_EXPORT int ibwrt(int ud, const void* buffer, long count) {
  return offer(stand_in::ibwrt(ud, buffer, count));
}
STAND_IN_EXPORT int ibrd(int ud, void* buffer, long count) {
  return offer(stand_in::ibrd(ud, buffer, count));
}
STAND_IN_EXPORT int ibrsp(int ud, char* spr) { return offer(stand_in::ibrsp(ud, spr)); }
STAND_IN_EXPORT int ibwait(int ud, int mask) { return offer(stand_in::ibwait(ud, mask)); }
STAND_IN_EXPORT int ibclr(int ud) { return offer(stand_in::ibclr(ud)); }
