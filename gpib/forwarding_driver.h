#pragma once

#include <string>

#include "gpib/driver.h"

namespace gpib {

// A driver that passes every call to the driver it wraps, unchanged, and
// hands back what that one returns: the base of the decorators (the bus
// monitor, the shared driver, the test and benchmark drivers). A decorator
// overrides only the calls it changes, and calls the base for the rest.
//
// The ten bus calls all pass through through(), which a decorator that
// treats every call alike (takes a lock, notes the caller, clears a fault)
// overrides in their place. ibsta(), ibcnt() and cancelPending() do not go
// through it: cancelPending() comes from another thread while a call is in
// progress and must reach the wrapped driver at once.
class ForwardingDriver : public Driver {
 public:
  explicit ForwardingDriver(Driver& inner) : inner_(inner) {}

  int ibfind(const std::string& name) override {
    return pass([&] { return inner_.ibfind(name); });
  }
  int ibconfig(int ud, int option, int value) override {
    return pass([&] { return inner_.ibconfig(ud, option, value); });
  }
  int ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) override {
    return pass([&] { return inner_.ibdev(boardIndex, pad, sad, tmo, eot, eos); });
  }
  int ibln(int ud, int pad, int sad, short* listen) override {
    return pass([&] { return inner_.ibln(ud, pad, sad, listen); });
  }
  int ibonl(int ud, int v) override {
    return pass([&] { return inner_.ibonl(ud, v); });
  }
  int ibwrt(int ud, const void* buffer, long count) override {
    return pass([&] { return inner_.ibwrt(ud, buffer, count); });
  }
  int ibrd(int ud, void* buffer, long count) override {
    return pass([&] { return inner_.ibrd(ud, buffer, count); });
  }
  int ibrsp(int ud, char* spr) override {
    return pass([&] { return inner_.ibrsp(ud, spr); });
  }
  int ibwait(int ud, int mask) override {
    return pass([&] { return inner_.ibwait(ud, mask); });
  }
  int ibclr(int ud) override {
    return pass([&] { return inner_.ibclr(ud); });
  }
  int ibsta() const override { return inner_.ibsta(); }
  long ibcnt() const override { return inner_.ibcnt(); }
  void cancelPending() override { inner_.cancelPending(); }

 protected:
  // One bus call on the wrapped driver, ready to be made: calling it makes
  // the call and gives its result. It refers to the caller's arguments and
  // lives only as long as the call that made it.
  class Forwarded {
   public:
    template <typename F>
    explicit Forwarded(F& f)
        : object_(&f), invoke_([](void* object) { return (*static_cast<F*>(object))(); }) {}
    int operator()() const { return invoke_(object_); }

   private:
    void* object_;
    int (*invoke_)(void*);
  };

  // Makes `call` and returns its result; every bus call the base forwards
  // comes here.
  virtual int through(const Forwarded& call) { return call(); }

  Driver& inner() const { return inner_; }

 private:
  template <typename F>
  int pass(F f) {
    return through(Forwarded(f));
  }

  Driver& inner_;
};

}  // namespace gpib
