#pragma once

#include <map>
#include <memory>
#include <string>

#include "gpib/bus_scheme.h"
#include "gpib/driver.h"
#include "gpib/lock_file.h"

namespace gpib {

// The system driver with every device this program opens kept off the other
// programs on this computer: ibdev takes a lock file of the board and the
// address ("GPIB0 address 7") before it opens the device, and ibonl(ud, 0)
// lets it go. A device another program holds is refused at ibdev (ERR, no
// descriptor), with a notice that names the holder. Every other call goes
// through as it is.
class UnitLockingDriver final : public Driver {
 public:
  UnitLockingDriver(std::unique_ptr<Driver> driver, BusNotice notice);
  ~UnitLockingDriver() override;

  int ibfind(const std::string& name) override { return pass(inner_->ibfind(name)); }
  int ibconfig(int ud, int option, int value) override {
    return pass(inner_->ibconfig(ud, option, value));
  }
  int ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) override;
  int ibln(int ud, int pad, int sad, short* listen) override {
    return pass(inner_->ibln(ud, pad, sad, listen));
  }
  int ibonl(int ud, int v) override;
  int ibwrt(int ud, const void* buffer, long count) override {
    return pass(inner_->ibwrt(ud, buffer, count));
  }
  int ibrd(int ud, void* buffer, long count) override {
    return pass(inner_->ibrd(ud, buffer, count));
  }
  int ibrsp(int ud, char* spr) override { return pass(inner_->ibrsp(ud, spr)); }
  int ibwait(int ud, int mask) override { return pass(inner_->ibwait(ud, mask)); }
  int ibclr(int ud) override { return pass(inner_->ibclr(ud)); }
  int ibsta() const override { return refused_ ? kErr : inner_->ibsta(); }
  long ibcnt() const override { return refused_ ? 0 : inner_->ibcnt(); }
  void cancelPending() override { inner_->cancelPending(); }

 private:
  int pass(int result) {
    refused_ = false;
    return result;
  }

  std::unique_ptr<Driver> inner_;
  BusNotice notice_;
  std::map<int, std::unique_ptr<HeldLock>> locks_;  // by descriptor
  bool refused_ = false;                            // the last call was an ibdev refused here
  bool warned_ = false;
};

}  // namespace gpib
