// A driver library that lacks two entry points the program needs (ibrsp and
// ibwait), so loading it must fail with a message that names them.

#include "stand_in_export.h"

STAND_IN_EXPORT int ibfind(const char*) { return 1; }
STAND_IN_EXPORT int ibconfig(int, int, int) { return 0x0100; }
STAND_IN_EXPORT int ibdev(int, int, int, int, int, int) { return 2; }
STAND_IN_EXPORT int ibln(int, int, int, short*) { return 0x0100; }
STAND_IN_EXPORT int ibonl(int, int) { return 0x0100; }
STAND_IN_EXPORT int ibwrt(int, const void*, long) { return 0x0100; }
STAND_IN_EXPORT int ibrd(int, void*, long) { return 0x0100; }
STAND_IN_EXPORT int ibclr(int) { return 0x0100; }
