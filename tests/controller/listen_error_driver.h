#pragma once

#include "gpib/driver.h"

namespace controller {

// Passes every call to the driver it wraps, but reports ERR after each ibln
// while leaving its listen flag as the wrapped driver set it: a listener that
// answered although the call failed.
class ListenErrorDriver final : public gpib::Driver {
 public:
  explicit ListenErrorDriver(gpib::Driver& inner) : inner_(inner) {}

  int ibfind(const std::string& name) override { return pass(inner_.ibfind(name)); }
  int ibconfig(int ud, int option, int value) override {
    return pass(inner_.ibconfig(ud, option, value));
  }
  int ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) override {
    return pass(inner_.ibdev(boardIndex, pad, sad, tmo, eot, eos));
  }
  int ibln(int ud, int pad, int sad, short* listen) override {
    inner_.ibln(ud, pad, sad, listen);
    failed_ = true;
    return ibsta();
  }
  int ibonl(int ud, int v) override { return pass(inner_.ibonl(ud, v)); }
  int ibwrt(int ud, const void* buffer, long count) override {
    return pass(inner_.ibwrt(ud, buffer, count));
  }
  int ibrd(int ud, void* buffer, long count) override {
    return pass(inner_.ibrd(ud, buffer, count));
  }
  int ibrsp(int ud, char* spr) override { return pass(inner_.ibrsp(ud, spr)); }
  int ibwait(int ud, int mask) override { return pass(inner_.ibwait(ud, mask)); }
  int ibclr(int ud) override { return pass(inner_.ibclr(ud)); }
  int ibsta() const override { return inner_.ibsta() | (failed_ ? gpib::kErr : 0); }
  long ibcnt() const override { return inner_.ibcnt(); }
  void cancelPending() override { inner_.cancelPending(); }

 private:
  int pass(int result) {
    failed_ = false;
    return result;
  }
  gpib::Driver& inner_;
  bool failed_ = false;
};

}  // namespace controller
