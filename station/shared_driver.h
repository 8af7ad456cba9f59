#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "gpib/forwarding_driver.h"

namespace station {

// One driver used by several threads: the services of the controllers that
// share a bus each call it from their own thread. Each call runs alone,
// under a lock, and the status word and byte count it left are kept for the
// thread that made it, as a driver keeps them per thread. The lock may be
// shared by several drivers (when they write one bus monitor).
//
// cancelPending() is the base's: it reaches the driver without the lock,
// which the call in progress holds. On a bus that several services share it
// gives up whichever call is in progress, whoever made it: that caller sees
// ERR as from any failed call.
class SharedDriver final : public gpib::ForwardingDriver {
 public:
  SharedDriver(gpib::Driver& inner, std::shared_ptr<std::mutex> lock);

  int ibsta() const override;
  long ibcnt() const override;

 private:
  struct Left {
    int sta = 0;
    long cnt = 0;
  };
  // Every bus call: under the lock, keeping what it left for this thread.
  int through(const Forwarded& call) override;

  std::shared_ptr<std::mutex> lock_;
  mutable std::mutex leftLock_;
  std::map<std::thread::id, Left> left_;
};

}  // namespace station
