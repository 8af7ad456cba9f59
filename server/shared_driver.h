#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "gpib/driver.h"

namespace server {

// One driver used by several threads: the services of the controllers that
// share a bus each call it from their own thread. Each call runs alone,
// under a lock, and the status word and byte count it left are kept for the
// thread that made it, as a driver keeps them per thread. The lock may be
// shared by several drivers (when they write one bus monitor).
class SharedDriver final : public gpib::Driver {
 public:
  SharedDriver(gpib::Driver& inner, std::shared_ptr<std::mutex> lock);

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
  long ibcnt() const override;
  // Reaches the driver without the lock, which the call in progress holds.
  // On a bus that several services share it gives up whichever call is in
  // progress, whoever made it: that caller sees ERR as from any failed call.
  void cancelPending() override { inner_.cancelPending(); }

 private:
  struct Left {
    int sta = 0;
    long cnt = 0;
  };
  template <typename Call>
  int run(Call call);

  gpib::Driver& inner_;
  std::shared_ptr<std::mutex> lock_;
  mutable std::mutex leftLock_;
  std::map<std::thread::id, Left> left_;
};

}  // namespace server
