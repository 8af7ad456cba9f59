// A driver library that writes each call's status into the variables its
// caller registered for the thread, as Windows' Gpib-32.dll does. The results
// of the registration call are scripted, and every entry-point call is logged
// in order, so tests can check when the layer registers and unregisters.

#include <cstring>
#include <string>
#include <vector>

#include "stand_in_export.h"

namespace {

constexpr int kCmpl = 0x0100;
constexpr int kErr = 0x8000;

struct Registered {
  int* ibsta = nullptr;
  int* iberr = nullptr;
  int* ibcnt = nullptr;
  long* ibcntl = nullptr;
};

struct State {
  std::vector<int> script;  // results of the next registration calls; 0 once used up
  std::size_t next = 0;
  Registered registered;
  std::string log;
};

State& state() {
  static State s;
  return s;
}

void note(const std::string& entry) {
  std::string& log = state().log;
  if (!log.empty()) log += ' ';
  log += entry;
}

// Leaves the status where the caller registered it and returns it as well.
int finish(const char* call, int status, long count) {
  note(call);
  const Registered& r = state().registered;
  if (r.ibsta != nullptr) {
    *r.ibsta = status;
    *r.iberr = 0;
    *r.ibcnt = static_cast<int>(count);
    *r.ibcntl = count;
  }
  return status;
}

}  // namespace

STAND_IN_EXPORT void standInScriptRegistration(const int* results, int count) {
  State& s = state();
  s = State{};
  s.script.assign(results, results + count);
}

STAND_IN_EXPORT const char* standInLog() { return state().log.c_str(); }

STAND_IN_EXPORT int RegisterGpibGlobalsForThread(int* ibsta, int* iberr, int* ibcnt, long* ibcntl) {
  State& s = state();
  const int result = s.next < s.script.size() ? s.script[s.next++] : 0;
  note("register=" + std::to_string(result));
  if (result == 0) s.registered = Registered{ibsta, iberr, ibcnt, ibcntl};
  return result;
}

STAND_IN_EXPORT int UnregisterGpibGlobalsForThread() {
  note("unregister");
  state().registered = Registered{};
  return 0;
}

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
