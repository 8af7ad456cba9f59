#pragma once

#include <cstddef>

// Calling convention of the driver libraries' entry points: the 32-bit Windows
// drivers use stdcall; everywhere else the platform's C convention.
#if defined(_WIN32) && !defined(_WIN64)
#define T55_GPIB_CALL __stdcall
#else
#define T55_GPIB_CALL
#endif

namespace gpib {

// The entry points of one loaded driver library, declared from the call set's
// public documentation. Required calls are never null once a family has
// resolved them; the status sources and the registration pair are null where
// the library does not offer them.
struct CallSet {
  int(T55_GPIB_CALL* ibfind)(const char* name) = nullptr;
  int(T55_GPIB_CALL* ibconfig)(int ud, int option, int value) = nullptr;
  int(T55_GPIB_CALL* ibdev)(int board, int pad, int sad, int tmo, int eot, int eos) = nullptr;
  int(T55_GPIB_CALL* ibln)(int ud, int pad, int sad, short* listen) = nullptr;
  int(T55_GPIB_CALL* ibonl)(int ud, int v) = nullptr;
  int(T55_GPIB_CALL* ibrsp)(int ud, char* spr) = nullptr;
  int(T55_GPIB_CALL* ibwait)(int ud, int mask) = nullptr;
  int(T55_GPIB_CALL* ibclr)(int ud) = nullptr;

  // Byte counts are a long in the classic call set and a size_t in the newer
  // one; exactly one of each pair is set.
  int(T55_GPIB_CALL* ibwrt)(int ud, const void* buffer, long count) = nullptr;
  int(T55_GPIB_CALL* ibrd)(int ud, void* buffer, long count) = nullptr;
  unsigned long(T55_GPIB_CALL* ibwrtSized)(int ud, const void* buffer, std::size_t count) = nullptr;
  unsigned long(T55_GPIB_CALL* ibrdSized)(int ud, void* buffer, std::size_t count) = nullptr;

  // Status of the calling thread's last call, where the library offers it.
  int(T55_GPIB_CALL* threadIbsta)() = nullptr;
  int(T55_GPIB_CALL* threadIbcnt)() = nullptr;
  long(T55_GPIB_CALL* threadIbcntl)() = nullptr;
  // The library's global status variables, where it exports them.
  volatile int* globalIbsta = nullptr;
  volatile int* globalIbcnt = nullptr;
  volatile long* globalIbcntl = nullptr;

  // Registration of the calling thread's status variables, for libraries that
  // write the status into variables of their caller.
  int(T55_GPIB_CALL* registerGlobals)(int* ibsta, int* iberr, int* ibcnt, long* ibcntl) = nullptr;
  int(T55_GPIB_CALL* unregisterGlobals)() = nullptr;
};

}  // namespace gpib
