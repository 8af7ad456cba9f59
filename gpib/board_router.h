#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gpib/driver.h"

namespace gpib {

// The board index of "GPIB<n>", n in plain decimal (no sign, no leading zero);
// -1 for any other name.
int BoardIndexOfName(const std::string& name);

// Serves the boards GPIB0, GPIB1, ... each from a back end of its own (entry n
// of `boards` serves "GPIBn"; a null entry is a board that is not there).
//
// Each back end hands out descriptors of its own; the router gives out its own
// in their place and passes every call to the back end of its unit. ibdev's
// board index and ibwait's unit (the board index, as the link passes it) pick
// the back end directly; the back end gets them unchanged. A call the router
// cannot place fails with ERR and reaches no back end.
//
// Like the back ends, it serves one thread: ibsta() and ibcnt() tell what the
// last call left.
class BoardRouter final : public Driver {
 public:
  explicit BoardRouter(std::vector<std::unique_ptr<Driver>> boards);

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
  int ibsta() const override { return status_; }
  long ibcnt() const override { return count_; }
  // Reaches every back end: the call in progress may be on any board.
  void cancelPending() override;

 private:
  struct Unit {
    int board = 0;
    int inner = 0;  // the back end's descriptor
  };

  Driver* board(int index) const;
  // The unit behind descriptor `ud`, or null when it is not one of ours.
  const Unit* unit(int ud) const;
  // Takes the status and count that the back end's call left.
  int took(const Driver& from);
  int fail();
  // A descriptor for the back end's `inner` on `board`: the one it already has,
  // else the smallest one free.
  int adopt(int boardIndex, int inner);

  std::vector<std::unique_ptr<Driver>> boards_;
  std::map<int, Unit> units_;
  int status_ = 0;
  long count_ = 0;
};

}  // namespace gpib
