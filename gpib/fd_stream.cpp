#include "gpib/fd_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace gpib {
namespace {

using Clock = std::chrono::steady_clock;

int msUntil(ByteStream::Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  // Rounded up, so that a wait does not end just before its deadline.
  return static_cast<int>(std::min<long long>(left.count() + 1, 60'000));
}

// Waits for `events` on `fd`; false when the deadline passed first.
bool waitFor(int fd, short events, ByteStream::Deadline deadline, short& revents) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, msUntil(deadline));
    if (n > 0) {
      revents = p.revents;
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || Clock::now() >= deadline) return false;
  }
}

}  // namespace

FdStream::FdStream(int fd, bool terminal) : fd_(fd), terminal_(terminal) {}

FdStream::~FdStream() { ::close(fd_); }

bool FdStream::write(const std::string& bytes, Deadline deadline) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A socket whose other end has gone must fail the write, not raise SIGPIPE.
    const ssize_t n = terminal_
                          ? ::write(fd_, bytes.data() + done, bytes.size() - done)
                          : ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    short revents = 0;
    if (!waitFor(fd_, POLLOUT, deadline, revents)) return false;
    if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (revents & POLLOUT) == 0) return false;
  }
  return true;
}

ByteStream::Got FdStream::read(std::string& into, std::size_t limit, Deadline deadline) {
  char chunk[4096];
  for (;;) {
    const std::size_t want = std::min(limit, sizeof chunk);
    if (want == 0) return Got::kTimeout;
    const ssize_t n = ::read(fd_, chunk, want);
    if (n > 0) {
      into.append(chunk, static_cast<std::size_t>(n));
      return Got::kBytes;
    }
    if (n == 0) return Got::kClosed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Got::kClosed;  // EIO: the port is gone
    short revents = 0;
    if (!waitFor(fd_, POLLIN, deadline, revents)) return Got::kTimeout;
    if ((revents & POLLNVAL) != 0) return Got::kClosed;
  }
}

void FdStream::discardInput() {
  if (terminal_) ::tcflush(fd_, TCIFLUSH);
  char chunk[4096];
  // Bounded: a stream that never stops sending cannot keep the host here.
  for (int i = 0; i < 64; ++i) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) return;
  }
}

}  // namespace gpib
