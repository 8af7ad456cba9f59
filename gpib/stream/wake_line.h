#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace gpib {

// Ends another thread's wait at once: raise() from any thread, and the
// waiting thread sees raised() until lower(). Where there are pipes, fd() is
// readable while raised, so that a wait on a descriptor can poll it beside
// its own; elsewhere fd() is -1 and only waitRaised() and raised() serve.
class WakeLine {
 public:
  WakeLine() {
#ifndef _WIN32
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0) return;
    for (const int fd : fds) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD, 0) | FD_CLOEXEC);
    }
    read_ = fds[0];
    write_ = fds[1];
#endif
  }
  ~WakeLine() {
#ifndef _WIN32
    if (read_ >= 0) ::close(read_);
    if (write_ >= 0) ::close(write_);
#endif
  }
  WakeLine(const WakeLine&) = delete;
  WakeLine& operator=(const WakeLine&) = delete;

  int fd() const { return read_; }

  void raise() {
    raised_ = true;
#ifndef _WIN32
    if (write_ < 0) return;
    const char byte = 1;
    // A full pipe is raised already.
    [[maybe_unused]] const ssize_t n = ::write(write_, &byte, 1);
#endif
  }

  bool raised() const { return raised_; }

  void lower() {
    raised_ = false;
#ifndef _WIN32
    char chunk[64];
    while (read_ >= 0 && ::read(read_, chunk, sizeof chunk) > 0) {
    }
#endif
  }

  // Waits until raised or `deadline`; whether it was raised.
  bool waitRaised(std::chrono::steady_clock::time_point deadline) const {
    using std::chrono::milliseconds;
    while (!raised_) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return false;
      const auto left = std::chrono::ceil<milliseconds>(deadline - now);
#ifndef _WIN32
      if (read_ >= 0) {
        pollfd p{read_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        continue;
      }
#endif
      std::this_thread::sleep_for(std::min(left, milliseconds(5)));
    }
    return true;
  }

 private:
  int read_ = -1;
  int write_ = -1;
  std::atomic<bool> raised_{false};
};

}  // namespace gpib
