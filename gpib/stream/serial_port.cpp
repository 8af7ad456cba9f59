#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "gpib/stream/fd_stream.h"

namespace gpib {
namespace {

constexpr std::array<std::pair<long, speed_t>, kSerialBauds.size()> kSpeeds = {
    {{9600, B9600},
     {19200, B19200},
     {38400, B38400},
     {57600, B57600},
     {115200, B115200},
     {230400, B230400},
     {460800, B460800},
     {500000, B500000},
     {1000000, B1000000}}};

constexpr bool everyBaudHasItsSpeed() {
  for (std::size_t i = 0; i < kSerialBauds.size(); ++i) {
    if (kSpeeds[i].first != kSerialBauds[i]) return false;
  }
  return true;
}
static_assert(everyBaudHasItsSpeed(), "kSpeeds lists the rates of kSerialBauds, in its order");

std::optional<speed_t> speedOf(long baud) {
  for (const auto& [rate, speed] : kSpeeds) {
    if (rate == baud) return speed;
  }
  return std::nullopt;
}

// The group that may open `device`, for the permission notice.
std::string groupOf(const std::string& device) {
  struct stat st {};
  if (::stat(device.c_str(), &st) == 0) {
    if (const group* g = ::getgrgid(st.st_gid); g != nullptr && g->gr_gid != 0) return g->gr_name;
  }
  return "dialout";
}

// Why `device`, held by another program, is refused.
std::string inUse(const std::string& device) {
  const std::string holder = UucpLockHolder(device);
  return device + std::string(kInUse) + (holder.empty() ? "another program" : holder);
}

// Makes the open port this program's alone; false with `reason` set when
// another program holds it.
bool holdPort(FdStream& stream, int fd, const std::string& device, std::string& reason) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    reason = errno == EWOULDBLOCK ? inUse(device)
                                  : "cannot lock " + device + ": " + std::strerror(errno);
    return false;
  }
  // Later opens fail with EBUSY, except by root (whom the flock keeps out).
  ::ioctl(fd, TIOCEXCL);
  std::string refusal;
  std::unique_ptr<HeldLock> uucp = TakeUucpLock(device, refusal);
  if (!refusal.empty()) {
    reason = refusal;
    return false;
  }
  if (uucp) stream.keep(std::move(uucp));
  return true;
}

}  // namespace

std::unique_ptr<ByteStream> OpenSerialPort(const std::string& device, long baud,
                                           std::string& reason) {
  const std::optional<speed_t> speed = speedOf(baud);
  if (!speed) {
    reason = "baud rate " + std::to_string(baud) + " is not offered";
    return nullptr;
  }
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    reason = error == EBUSY ? inUse(device) : "cannot open " + device + ": " + std::strerror(error);
    if (error == EACCES || error == EPERM) {
      const std::string group = groupOf(device);
      reason +=
          "; join the group " + group + " (sudo adduser $USER " + group + ") and log in again";
    }
    return nullptr;
  }
  auto stream = std::make_unique<FdStream>(fd, true);
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    reason = device + " is not a serial port: " + std::strerror(errno);
    return nullptr;
  }
  if (!holdPort(*stream, fd, device, reason)) return nullptr;
  // Raw 8N1: no echo, no CR/LF translation, no flow control.
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD | CS8;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With O_NONBLOCK, VMIN 1 makes a read without data fail with EAGAIN, so
  // that 0 means the port hung up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, *speed);
  ::cfsetospeed(&t, *speed);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    reason = "cannot set up " + device + ": " + std::strerror(errno);
    return nullptr;
  }
  return stream;
}

}  // namespace gpib
