#pragma once

#include "gpib/forwarding_driver.h"

namespace controller {

// Passes every call to the driver it wraps, but reports ERR after each ibln
// while leaving its listen flag as the wrapped driver set it: a listener that
// answered although the call failed.
class ListenErrorDriver final : public gpib::ForwardingDriver {
 public:
  using ForwardingDriver::ForwardingDriver;

  int ibln(int ud, int pad, int sad, short* listen) override {
    inner().ibln(ud, pad, sad, listen);
    failed_ = true;
    return ibsta();
  }
  int ibsta() const override { return ForwardingDriver::ibsta() | (failed_ ? gpib::kErr : 0); }

 private:
  // Every other call clears the error.
  int through(const Forwarded& call) override {
    failed_ = false;
    return call();
  }
  bool failed_ = false;
};

}  // namespace controller
