#pragma once

// The simulated bus inside every stand-in driver library: a virtual stage
// controller at board 0, primary address 7, on real time until a test asks
// for a manual clock. Each library also exports the control entry points
// standInReset, standInAdvanceMilliseconds, standInPosition, standInLastLine
// (the controller's last command line), and standInNextIbfind and
// standInNextIbdev, which script the result of the next ibfind or ibdev.
namespace stand_in {

// The call set on the simulated bus, each returning what the bus returns.
// Calls from several threads run one at a time, as a real driver serialises
// them; the status each call left is kept for the calling thread.
int ibfind(const char* name);
int ibconfig(int ud, int option, int value);
int ibdev(int board, int pad, int sad, int tmo, int eot, int eos);
int ibln(int ud, int pad, int sad, short* listen);
int ibonl(int ud, int v);
int ibwrt(int ud, const void* buffer, long count);
int ibrd(int ud, void* buffer, long count);
int ibrsp(int ud, char* spr);
int ibwait(int ud, int mask);
int ibclr(int ud);

// The status word and count of the calling thread's last call.
int threadIbsta();
long threadIbcnt();

}  // namespace stand_in
