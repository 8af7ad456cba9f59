#include "station/shared_driver.h"

#include <utility>

namespace station {

SharedDriver::SharedDriver(gpib::Driver& inner, std::shared_ptr<std::mutex> lock)
    : ForwardingDriver(inner), lock_(std::move(lock)) {}

int SharedDriver::through(const Forwarded& call) {
  Left left;
  int result = 0;
  {
    std::lock_guard<std::mutex> guard(*lock_);
    result = call();
    left.sta = inner().ibsta();
    left.cnt = inner().ibcnt();
  }
  std::lock_guard<std::mutex> guard(leftLock_);
  left_[std::this_thread::get_id()] = left;
  return result;
}

int SharedDriver::ibsta() const {
  std::lock_guard<std::mutex> guard(leftLock_);
  const auto it = left_.find(std::this_thread::get_id());
  return it == left_.end() ? 0 : it->second.sta;
}

long SharedDriver::ibcnt() const {
  std::lock_guard<std::mutex> guard(leftLock_);
  const auto it = left_.find(std::this_thread::get_id());
  return it == left_.end() ? 0 : it->second.cnt;
}

}  // namespace station
