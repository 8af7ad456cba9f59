#pragma once

#include <memory>
#include <optional>
#include <string>

#include "gpib/driver.h"
#include "gpib/loaded/call_set.h"
#include "gpib/loaded/shared_library.h"
#include "gpib/loaded/thread_registration.h"

namespace gpib {

// A driver library loaded at run time, behind the driver interface. After
// every call the status word and count come from the best source the library
// offers for the calling thread, in this order:
//   1. ThreadIbsta / ThreadIbcntl (or ThreadIbcnt);
//   2. the thread's registered status variables;
//   3. the library's global ibsta / ibcntl (or ibcnt) variables;
//   4. the call's own return value (ibfind and ibdev: ERR when the
//      descriptor is negative, so 0 is a descriptor like any other); the
//      count is then 0.
// The word is kept as its low 16 bits. Where the library needs the thread's
// variables registered and registration fails, the call is made all the same
// and its status reads ERR.
class LoadedDriver final : public Driver {
 public:
  LoadedDriver(std::unique_ptr<SharedLibrary> library, const CallSet& calls);
  ~LoadedDriver() override;

  LoadedDriver(const LoadedDriver&) = delete;
  LoadedDriver& operator=(const LoadedDriver&) = delete;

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

 private:
  enum class Returns { kStatus, kDescriptor };
  template <typename Call>
  int run(Returns returns, Call&& call);
  void readStatus(Returns returns, int result);

  CallSet calls_;
  std::optional<ThreadRegistration> registration_;
  std::unique_ptr<SharedLibrary> library_;  // declared last: closed after the rest is gone
  int status_ = 0;
  long count_ = 0;
};

}  // namespace gpib
