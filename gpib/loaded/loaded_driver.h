#pragma once

#include <map>
#include <memory>
#include <mutex>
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
//
// A synchronous ibrd ends only at its time limit, whatever another thread
// does (ibstop ends asynchronous I/O alone). So that cancelPending() can end
// a read early, a read of a device whose limit is longer than kSliceCode's
// is made as a run of reads of that shorter limit (the unit's limit is set
// with ibconfig before and after), together as long as the unit's own limit
// and ending where one ends with data, END or an error other than a
// timeout; cancelPending() ends the run after the slice in progress. A
// library that refuses the shorter limit is read in one piece.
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
  void cancelPending() override;

  // The limit of each slice of a read: 100 ms (every longer limit of the
  // table is a whole number of it).
  static constexpr int kSliceCode = 9;

 private:
  enum class Returns { kStatus, kDescriptor };
  template <typename Call>
  int run(Returns returns, Call&& call);
  void readStatus(Returns returns, int result);
  int readOnce(int ud, void* buffer, long count);
  // The read in slices; no value when the library refuses the slice's limit.
  std::optional<int> readInSlices(int ud, char* buffer, long count, int code);

  CallSet calls_;
  std::optional<ThreadRegistration> registration_;
  std::unique_ptr<SharedLibrary> library_;  // declared last: closed after the rest is gone
  int status_ = 0;
  long count_ = 0;
  // Each device's timeout code, as ibdev and ibconfig set it.
  std::map<int, int> timeouts_;
  bool slicesRefused_ = false;

  // Shared with the thread that cancels; guarded by cancelMutex_.
  std::mutex cancelMutex_;
  bool reading_ = false;
  bool cancelled_ = false;
};

}  // namespace gpib
