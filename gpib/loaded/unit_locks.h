#pragma once

#include <map>
#include <memory>
#include <string>

#include "gpib/bus_scheme.h"
#include "gpib/forwarding_driver.h"
#include "gpib/lock_file.h"

namespace gpib {

// Holds the driver a decorator owns. A decorator lists it among its bases
// before ForwardingDriver, so that the driver exists before the forwarding
// base refers to it and goes after it.
struct OwnedDriver {
  std::unique_ptr<Driver> owned;
};

// The system driver with every device this program opens kept off the other
// programs on this computer: ibdev takes a lock file of the board and the
// address ("GPIB0 address 7") before it opens the device, and ibonl(ud, 0)
// lets it go. A device another program holds is refused at ibdev (ERR, no
// descriptor), with a notice that names the holder. Every other call goes
// through as it is. It owns the system driver.

class UnitLockingDriver final : private OwnedDriver, public ForwardingDriver {
 public:
  UnitLockingDriver(std::unique_ptr<Driver> driver, BusNotice notice);
  ~UnitLockingDriver() override;

  int ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) override;
  int ibonl(int ud, int v) override;
  int ibsta() const override { return refused_ ? kErr : ForwardingDriver::ibsta(); }
  long ibcnt() const override { return refused_ ? 0 : ForwardingDriver::ibcnt(); }

 private:
  // Every call that reaches the driver clears a refusal.
  int through(const Forwarded& call) override {
    refused_ = false;
    return call();
  }

  BusNotice notice_;
  std::map<int, std::unique_ptr<HeldLock>> locks_;  // by descriptor
  bool refused_ = false;                            // the last call was an ibdev refused here
  bool warned_ = false;
};

}  // namespace gpib
