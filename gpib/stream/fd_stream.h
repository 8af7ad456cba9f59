#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "gpib/lock_file.h"
#include "gpib/stream/byte_stream.h"

namespace gpib {

// A byte stream over a non-blocking POSIX descriptor (a terminal or a socket),
// which it closes when it goes. Waits with poll(), so no call outlasts its
// deadline, even when the other end stops reading.
class FdStream final : public ByteStream {
 public:
  // `terminal`: drop input with tcflush as well as by reading.
  FdStream(int fd, bool terminal);
  ~FdStream() override;
  FdStream(const FdStream&) = delete;
  FdStream& operator=(const FdStream&) = delete;

  bool write(const std::string& bytes, Deadline deadline) override;
  Got read(std::string& into, std::size_t limit, Deadline deadline) override;
  void discardInput() override;
  // A read waiting for bytes ends at once (kTimeout) while `wake` is raised;
  // null: only its deadline ends it.
  void wakeOn(const WakeLine* wake) override { wake_ = wake; }
  // Keeps `lock` until the stream has closed.
  void keep(std::unique_ptr<HeldLock> lock) { locks_.push_back(std::move(lock)); }

 private:
  const WakeLine* wake_ = nullptr;
  int fd_;
  bool terminal_;
  std::vector<std::unique_ptr<HeldLock>> locks_;  // let go after the descriptor is closed
};

// The serial speeds OpenSerialPort can set a port to.
inline constexpr std::array<long, 9> kSerialBauds = {9600,   19200,  38400,  57600,  115200,
                                                     230400, 460800, 500000, 1000000};

// A serial port as the adapters need it: raw 8N1 at `baud`, no flow control,
// no line discipline. Null with `reason` set when it cannot be opened; for a
// permission error the reason names the group to join. The port is this
// program's while the stream lives: exclusive mode (TIOCEXCL), an flock that
// every program asking for one honours, root included, and a UUCP-style
// LCK.. file as terminal programs look for; a port another program holds is
// refused, the reason naming the holder where it can be known.
std::unique_ptr<ByteStream> OpenSerialPort(const std::string& device, long baud,
                                           std::string& reason);

// A TCP connection to `host`:`port`, made within `timeoutMs`. Null with
// `reason` set when it cannot be made.
std::unique_ptr<ByteStream> OpenTcpConnection(const std::string& host, int port, long timeoutMs,
                                              std::string& reason);

}  // namespace gpib
