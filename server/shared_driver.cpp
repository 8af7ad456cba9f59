#include "server/shared_driver.h"

namespace server {

SharedDriver::SharedDriver(gpib::Driver& inner, std::shared_ptr<std::mutex> lock)
    : inner_(inner), lock_(std::move(lock)) {}

template <typename Call>
int SharedDriver::run(Call call) {
  Left left;
  int result = 0;
  {
    std::lock_guard<std::mutex> guard(*lock_);
    result = call();
    left.sta = inner_.ibsta();
    left.cnt = inner_.ibcnt();
  }
  std::lock_guard<std::mutex> guard(leftLock_);
  left_[std::this_thread::get_id()] = left;
  return result;
}

int SharedDriver::ibfind(const std::string& name) {
  return run([&] { return inner_.ibfind(name); });
}
int SharedDriver::ibconfig(int ud, int option, int value) {
  return run([&] { return inner_.ibconfig(ud, option, value); });
}
int SharedDriver::ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) {
  return run([&] { return inner_.ibdev(boardIndex, pad, sad, tmo, eot, eos); });
}
int SharedDriver::ibln(int ud, int pad, int sad, short* listen) {
  return run([&] { return inner_.ibln(ud, pad, sad, listen); });
}
int SharedDriver::ibonl(int ud, int v) {
  return run([&] { return inner_.ibonl(ud, v); });
}
int SharedDriver::ibwrt(int ud, const void* buffer, long count) {
  return run([&] { return inner_.ibwrt(ud, buffer, count); });
}
int SharedDriver::ibrd(int ud, void* buffer, long count) {
  return run([&] { return inner_.ibrd(ud, buffer, count); });
}
int SharedDriver::ibrsp(int ud, char* spr) {
  return run([&] { return inner_.ibrsp(ud, spr); });
}
int SharedDriver::ibwait(int ud, int mask) {
  return run([&] { return inner_.ibwait(ud, mask); });
}
int SharedDriver::ibclr(int ud) {
  return run([&] { return inner_.ibclr(ud); });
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

}  // namespace server
