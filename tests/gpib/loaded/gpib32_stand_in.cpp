// A stand-in for Gpib-32.dll, backed by the simulated bus (stand_in_bench.h).
// It exports what that library offers: the classic call set with the A entry
// point ibfindA, the per-thread status functions, and the registration of the
// calling thread's status variables, into which each call writes its status.
// The registration and its script are registration_script.h's.

#include "registration_script.h"
#include "stand_in_bench.h"
#include "stand_in_export.h"

namespace {

// Each thread registers its own variables.
thread_local stand_in::Registered registered;

// Logs the call and leaves its status in the variables the calling thread
// registered; returns `result`.
int finish(const char* call, int result) {
  stand_in::note(call);
  if (registered.ibsta != nullptr) {
    *registered.ibsta = stand_in::threadIbsta();
    *registered.iberr = 0;
    *registered.ibcnt = static_cast<int>(stand_in::threadIbcnt());
    *registered.ibcntl = stand_in::threadIbcnt();
  }
  return result;
}

}  // namespace

stand_in::Registered& stand_in::registeredForCaller() { return registered; }

STAND_IN_EXPORT int ThreadIbsta() { return stand_in::threadIbsta(); }
STAND_IN_EXPORT int ThreadIberr() { return 0; }
STAND_IN_EXPORT int ThreadIbcnt() { return static_cast<int>(stand_in::threadIbcnt()); }
STAND_IN_EXPORT long ThreadIbcntl() { return stand_in::threadIbcnt(); }

STAND_IN_EXPORT int ibfindA(const char* name) { return finish("ibfindA", stand_in::ibfind(name)); }
STAND_IN_EXPORT int ibconfig(int ud, int option, int value) {
  return finish("ibconfig", stand_in::ibconfig(ud, option, value));
}
STAND_IN_EXPORT int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
  return finish("ibdev", stand_in::ibdev(board, pad, sad, tmo, eot, eos));
}
STAND_IN_EXPORT int ibln(int ud, int pad, int sad, short* listen) {
  return finish("ibln", stand_in::ibln(ud, pad, sad, listen));
}
STAND_IN_EXPORT int ibonl(int ud, int v) { return finish("ibonl", stand_in::ibonl(ud, v)); }
STAND_IN_EXPORT int ibwrt(int ud, const void* buffer, long count) {
  return finish("ibwrt", stand_in::ibwrt(ud, buffer, count));
}
STAND_IN_EXPORT int ibrd(int ud, void* buffer, long count) {
  return finish("ibrd", stand_in::ibrd(ud, buffer, count));
}
STAND_IN_EXPORT int ibrsp(int ud, char* spr) { return finish("ibrsp", stand_in::ibrsp(ud, spr)); }
STAND_IN_EXPORT int ibwait(int ud, int mask) {
  return finish("ibwait", stand_in::ibwait(ud, mask));
}
STAND_IN_EXPORT int ibclr(int ud) { return finish("ibclr", stand_in::ibclr(ud)); }
