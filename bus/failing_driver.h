#pragma once

#include "gpib/driver.h"

namespace bus {

// Stands in for the system's driver when none could be loaded: every call
// fails with ERR and changes nothing, so the panel reports the missing board
// as it would with a driver that finds none.
class FailingDriver final : public gpib::Driver {
 public:
  int ibfind(const std::string& name) override;
  int ibconfig(int ud, int option, int value) override;
  int ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) override;
  int ibln(int ud, int pad, int sad, short* listen) override;
  int ibonl(int ud, int v) override;
  int ibwrt(int ud, const void* buffer, long count) override;
  int ibrd(int ud, void* buffer, long count) override;
  int ibrsp(int ud, char* spr) override;
  int ibwait(int ud, int mask) override;
  int ibclr(int ud) override;
  int ibsta() const override;
  long ibcnt() const override { return 0; }
};

}  // namespace bus
