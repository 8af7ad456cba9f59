/*
 * Answers every bus call with failure: the calls that would open a descriptor return -1, the
 * others the constant error status from ibsta().
 */
#include "bus/failing_driver.h"

#include "gpib/constants.h"

namespace bus {

int FailingDriver::ibfind(const std::string&) { return -1; }
int FailingDriver::ibconfig(int, int, int) { return ibsta(); }
int FailingDriver::ibdev(int, int, int, int, int, int) { return -1; }
int FailingDriver::ibln(int, int, int, short*) { return ibsta(); }
int FailingDriver::ibonl(int, int) { return ibsta(); }
int FailingDriver::ibwrt(int, const void*, long) { return ibsta(); }
// The buffer is left untouched; ibcnt() tells the caller that 0 bytes came.
int FailingDriver::ibrd(int, void*, long) { return ibsta(); }
int FailingDriver::ibrsp(int, char*) { return ibsta(); }
int FailingDriver::ibwait(int, int) { return ibsta(); }
int FailingDriver::ibclr(int) { return ibsta(); }
int FailingDriver::ibsta() const { return gpib::kErr; }

}  // namespace bus
