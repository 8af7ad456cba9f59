#pragma once

#include <string>

#include "gpib/constants.h"

namespace gpib {

// The GPIB driver call set that the program relies on, one operation per call.
//
// ibfind and ibdev return the descriptor (or -1 on failure, as the call set
// does); every other call returns the status word. After every call, ibsta()
// gives the status word and ibcnt() the byte count that call left for the
// calling thread. Callers decide success by the ERR bit of ibsta() alone.
//
// Implementations: the simulated bus (sim::SimulatedBus), the run-time loaded
// system drivers and the other back ends. The decorators that wrap any of
// them (gpib::TracingDriver and others) derive from gpib::ForwardingDriver.
class Driver {
 public:
  virtual ~Driver() = default;

  // Opens the board named "GPIB<index>".
  virtual int ibfind(const std::string& name) = 0;
  virtual int ibconfig(int ud, int option, int value) = 0;
  // Opens a device on board `boardIndex` (the index, not a descriptor).
  virtual int ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) = 0;
  // Sets *listen nonzero when a listener answers at pad/sad on the bus of `ud`.
  virtual int ibln(int ud, int pad, int sad, short* listen) = 0;
  virtual int ibonl(int ud, int v) = 0;
  virtual int ibwrt(int ud, const void* buffer, long count) = 0;
  // Reads at most `count` bytes into `buffer`; bytes beyond those read keep
  // their content. ibcnt() tells how many arrived.
  virtual int ibrd(int ud, void* buffer, long count) = 0;
  // Serial poll. A poll that fails leaves *spr as it was.
  virtual int ibrsp(int ud, char* spr) = 0;
  // With mask 0 returns at once with the unit's status word.
  virtual int ibwait(int ud, int mask) = 0;
  // Selected device clear: the device at `ud` empties its input and its
  // output queue, so a reply it still holds from an earlier query is gone.
  virtual int ibclr(int ud) = 0;

  virtual int ibsta() const = 0;
  virtual long ibcnt() const = 0;

  // Called from any thread while another thread may be inside a call of this
  // driver: makes a call in progress give up as soon as the back end allows
  // (it returns with ERR), so that a stop need not wait for a read's
  // deadline. Calls made afterwards work as usual. A decorator forwards it;
  // a back end whose calls never block for long leaves it empty.
  virtual void cancelPending() {}
};

}  // namespace gpib
