#include "gpib/stream/fd_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "gpib/stream/tcp_socket.h"

namespace gpib {

FdStream::FdStream(int fd, bool terminal) : fd_(fd), terminal_(terminal) {}

FdStream::~FdStream() {
  // Bytes a frozen adapter has not taken are dropped: closing a serial port
  // would otherwise wait for them to drain (up to the driver's closing wait,
  // 30 s on many USB serial chips).
  if (terminal_) {
    ::tcflush(fd_, TCIOFLUSH);
    // A pseudo-terminal keeps its exclusive mode past the last close.
    ::ioctl(fd_, TIOCNXCL);
  }
  ::close(fd_);
}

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
    const int revents = WaitFor(fd_, POLLOUT, deadline);
    if (revents <= 0) return false;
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
    const int revents = WaitFor(fd_, POLLIN, deadline, wake_);
    if (revents <= 0) return Got::kTimeout;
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
