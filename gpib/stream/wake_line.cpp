#include "gpib/stream/wake_line.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace gpib {

WakeLine::WakeLine() {
  int fds[2] = {-1, -1};
  if (::pipe(fds) != 0) return;
  for (const int fd : fds) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD, 0) | FD_CLOEXEC);
  }
  read_ = fds[0];
  write_ = fds[1];
}

WakeLine::~WakeLine() {
  if (read_ >= 0) ::close(read_);
  if (write_ >= 0) ::close(write_);
}

void WakeLine::raise() {
  if (write_ < 0) return;
  const char byte = 1;
  // A full pipe is raised already.
  [[maybe_unused]] const ssize_t n = ::write(write_, &byte, 1);
}

bool WakeLine::raised() const {
  if (read_ < 0) return false;
  pollfd p{read_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

void WakeLine::lower() {
  if (read_ < 0) return;
  char chunk[64];
  while (::read(read_, chunk, sizeof chunk) > 0) {
  }
}

}  // namespace gpib
