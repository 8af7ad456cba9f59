#include "gpib/loaded/loaded_driver.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include "gpib/timeout_codes.h"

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
  const int status = run(Returns::kStatus, [&] { return calls_.ibconfig(ud, option, value); });
  if (option == kIbcTmo && !HasError(status) && timeouts_.count(ud) != 0) timeouts_[ud] = value;
  return status;
}

int LoadedDriver::ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) {
  const int ud =
      run(Returns::kDescriptor, [&] { return calls_.ibdev(boardIndex, pad, sad, tmo, eot, eos); });
  if (!HasError(status_)) timeouts_[ud] = tmo;
  return ud;
}

int LoadedDriver::ibln(int ud, int pad, int sad, short* listen) {
  return run(Returns::kStatus, [&] { return calls_.ibln(ud, pad, sad, listen); });
}

int LoadedDriver::ibonl(int ud, int v) {
  if (v == 0) timeouts_.erase(ud);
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

void LoadedDriver::cancelPending() {
  std::lock_guard<std::mutex> lock(cancelMutex_);
  if (reading_) cancelled_ = true;
}

int LoadedDriver::ibrd(int ud, void* buffer, long count) {
  const auto known = timeouts_.find(ud);
  const int code = known != timeouts_.end() ? known->second : -1;
  const std::optional<std::chrono::nanoseconds> limit = TimeoutDuration(code);
  const std::optional<std::chrono::nanoseconds> slice = TimeoutDuration(kSliceCode);
  if (!slicesRefused_ && buffer != nullptr && count > 0 && limit && *limit > *slice) {
    const std::optional<int> sliced = readInSlices(ud, static_cast<char*>(buffer), count, code);
    if (sliced) return *sliced;
  }
  return readOnce(ud, buffer, count);
}

std::optional<int> LoadedDriver::readInSlices(int ud, char* buffer, long count, int code) {
  if (HasError(ibconfig(ud, kIbcTmo, kSliceCode))) {
    slicesRefused_ = true;
    return std::nullopt;
  }
  {
    std::lock_guard<std::mutex> lock(cancelMutex_);
    reading_ = true;
    cancelled_ = false;
  }
  const long slices = static_cast<long>(*TimeoutDuration(code) / *TimeoutDuration(kSliceCode));
  long got = 0;
  int status = 0;
  for (long i = 0; i < slices && got < count; ++i) {
    status = readOnce(ud, buffer + got, count - got);
    got += std::max(count_, 0L);
    if (!HasError(status) || (status & kTimo) == 0) break;
    std::lock_guard<std::mutex> lock(cancelMutex_);
    if (cancelled_) break;
  }
  {
    std::lock_guard<std::mutex> lock(cancelMutex_);
    reading_ = false;
    cancelled_ = false;
  }
  ibconfig(ud, kIbcTmo, code);
  status_ = status;
  count_ = got;
  return status_;
}

int LoadedDriver::readOnce(int ud, void* buffer, long count) {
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
