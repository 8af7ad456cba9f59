#pragma once

#include "gpib/loaded/call_set.h"

namespace gpib {

// Registration of the calling thread's status variables with a driver that
// writes the status into variables of its caller. Run prepare() before every
// driver call:
//   - not yet registered: register; on result 1 unregister and register again;
//   - result 0: registered, the status variables below hold the thread's status;
//   - result 2 or 3: unregister; any nonzero result: prepare() returns false,
//     the call is made all the same and its status reads ERR, and the next
//     prepare() tries again.
// No driver call is ever retried. The variables are this object's members, so
// it unregisters them when it goes; it serves the one thread that uses it.
class ThreadRegistration {
 public:
  using RegisterFn = int(T55_GPIB_CALL*)(int* ibsta, int* iberr, int* ibcnt, long* ibcntl);
  using UnregisterFn = int(T55_GPIB_CALL*)();

  ThreadRegistration(RegisterFn registerGlobals, UnregisterFn unregisterGlobals);
  ~ThreadRegistration();

  ThreadRegistration(const ThreadRegistration&) = delete;
  ThreadRegistration& operator=(const ThreadRegistration&) = delete;

  // True when the thread's status variables are registered for the next call.
  bool prepare();
  bool registered() const { return registered_; }

  int ibsta() const { return ibsta_; }
  long ibcntl() const { return ibcntl_; }

 private:
  int registerOnce();

  RegisterFn register_;
  UnregisterFn unregister_;
  bool registered_ = false;
  int ibsta_ = 0;
  int iberr_ = 0;
  int ibcnt_ = 0;
  long ibcntl_ = 0;
};

}  // namespace gpib
