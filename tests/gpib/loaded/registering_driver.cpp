// A driver library that writes each call's status into the variables its
// caller registered, as Windows' Gpib-32.dll does, though one set for the
// whole library; the registration and its script are registration_script.h's.

#include <cstring>

#include "registration_script.h"
#include "stand_in_export.h"

namespace {

constexpr int kCmpl = 0x0100;
constexpr int kErr = 0x8000;

// One set of variables for the whole library, whichever thread registered it.
stand_in::Registered registered;

// Leaves the status where the caller registered it and returns it as well.
int finish(const char* call, int status, long count) {
  stand_in::note(call);
  const stand_in::Registered& r = registered;
  if (r.ibsta != nullptr) {
    *r.ibsta = status;
    *r.iberr = 0;
    *r.ibcnt = static_cast<int>(count);
    *r.ibcntl = count;
  }
  return status;
}

}  // namespace

stand_in::Registered& stand_in::registeredForCaller() { return registered; }

STAND_IN_EXPORT int ibfindA(const char* name) {
  const bool board0 = std::strcmp(name, "GPIB0") == 0;
  finish("ibfindA", board0 ? kCmpl : kErr, 0);
  return board0 ? 1 : -1;
}

STAND_IN_EXPORT int ibconfig(int, int, int) { return finish("ibconfig", kCmpl, 0); }

STAND_IN_EXPORT int ibdev(int, int, int, int, int, int) {
  finish("ibdev", kCmpl, 0);
  return 2;
}

STAND_IN_EXPORT int ibln(int, int, int, short* listen) {
  *listen = 1;
  return finish("ibln", kCmpl, 0);
}

STAND_IN_EXPORT int ibonl(int, int) { return finish("ibonl", kCmpl, 0); }

STAND_IN_EXPORT int ibwrt(int, const void*, long count) { return finish("ibwrt", kCmpl, count); }

STAND_IN_EXPORT int ibrd(int, void* buffer, long count) {
  const char reply[] = "0\r\n";
  const long n = count < 3 ? count : 3;
  std::memcpy(buffer, reply, static_cast<std::size_t>(n));
  return finish("ibrd", kCmpl | 0x2000, n);
}

STAND_IN_EXPORT int ibrsp(int, char* spr) {
  *spr = 0x40;
  return finish("ibrsp", kCmpl, 0);
}

STAND_IN_EXPORT int ibwait(int, int) { return finish("ibwait", kCmpl, 0); }

STAND_IN_EXPORT int ibclr(int) { return finish("ibclr", kCmpl, 0); }
