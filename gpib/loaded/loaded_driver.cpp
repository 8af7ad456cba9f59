#include "gpib/loaded/loaded_driver.h"

#include <cstddef>
#include <utility>

namespace gpib {
namespace {

int low16(long word) { return static_cast<int>(static_cast<unsigned long>(word) & 0xFFFFu); }

}  // namespace

LoadedDriver::LoadedDriver(std::unique_ptr<SharedLibrary> library, const CallSet& calls)
    : calls_(calls), library_(std::move(library)) {
  if (calls_.registerGlobals != nullptr && calls_.unregisterGlobals != nullptr) {
    registration_.emplace(calls_.registerGlobals, calls_.unregisterGlobals);
  }
}

// The registration is undone before the library is closed (member order).
LoadedDriver::~LoadedDriver() { registration_.reset(); }

template <typename Call>
int LoadedDriver::run(Returns returns, Call&& call) {
  const bool ready = !registration_ || registration_->prepare();
  const int result = std::forward<Call>(call)();
  readStatus(returns, result);
  if (!ready) {
    status_ = kErr;
    count_ = 0;
  }
  return returns == Returns::kStatus ? status_ : result;
}

void LoadedDriver::readStatus(Returns returns, int result) {
  const bool registered = registration_ && registration_->registered();
  if (calls_.threadIbsta != nullptr) {
    status_ = low16(calls_.threadIbsta());
  } else if (registered) {
    status_ = low16(registration_->ibsta());
  } else if (calls_.globalIbsta != nullptr) {
    status_ = low16(*calls_.globalIbsta);
  } else if (returns == Returns::kStatus) {
    status_ = low16(result);
  } else {
    status_ = result < 0 ? kErr : kCmpl;
  }

  if (calls_.threadIbcntl != nullptr) {
    count_ = calls_.threadIbcntl();
  } else if (calls_.threadIbcnt != nullptr) {
    count_ = calls_.threadIbcnt();
  } else if (registered) {
    count_ = registration_->ibcntl();
  } else if (calls_.globalIbcntl != nullptr) {
    count_ = *calls_.globalIbcntl;
  } else if (calls_.globalIbcnt != nullptr) {
    count_ = *calls_.globalIbcnt;
  } else {
    count_ = 0;
  }
}

int LoadedDriver::ibfind(const std::string& name) {
  return run(Returns::kDescriptor, [&] { return calls_.ibfind(name.c_str()); });
}

int LoadedDriver::ibconfig(int ud, int option, int value) {
  return run(Returns::kStatus, [&] { return calls_.ibconfig(ud, option, value); });
}

int LoadedDriver::ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) {
  return run(Returns::kDescriptor,
             [&] { return calls_.ibdev(boardIndex, pad, sad, tmo, eot, eos); });
}

int LoadedDriver::ibln(int ud, int pad, int sad, short* listen) {
  return run(Returns::kStatus, [&] { return calls_.ibln(ud, pad, sad, listen); });
}

int LoadedDriver::ibonl(int ud, int v) {
  return run(Returns::kStatus, [&] { return calls_.ibonl(ud, v); });
}

int LoadedDriver::ibwrt(int ud, const void* buffer, long count) {
  return run(Returns::kStatus, [&] {
    if (calls_.ibwrtSized == nullptr) return calls_.ibwrt(ud, buffer, count);
    // A negative count has no size_t form; the driver is asked for nothing.
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    return low16(static_cast<long>(calls_.ibwrtSized(ud, buffer, n)));
  });
}

int LoadedDriver::ibrd(int ud, void* buffer, long count) {
  return run(Returns::kStatus, [&] {
    if (calls_.ibrdSized == nullptr) return calls_.ibrd(ud, buffer, count);
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    return low16(static_cast<long>(calls_.ibrdSized(ud, buffer, n)));
  });
}

int LoadedDriver::ibrsp(int ud, char* spr) {
  return run(Returns::kStatus, [&] { return calls_.ibrsp(ud, spr); });
}

int LoadedDriver::ibclr(int ud) {
  return run(Returns::kStatus, [&] { return calls_.ibclr(ud); });
}

int LoadedDriver::ibwait(int ud, int mask) {
  return run(Returns::kStatus, [&] { return calls_.ibwait(ud, mask); });
}

}  // namespace gpib
