#pragma once

#include <array>
#include <memory>
#include <string>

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

 private:
  const WakeLine* wake_ = nullptr;
  int fd_;
  bool terminal_;
};

// The serial speeds OpenSerialPort can set a port to.
inline constexpr std::array<long, 9> kSerialBauds = {9600,   19200,  38400,  57600,  115200,
                                                     230400, 460800, 500000, 1000000};

// A serial port as the adapters need it: raw 8N1 at `baud`, no flow control,
// no line discipline. Null with `reason` set when it cannot be opened; for a
// permission error the reason names the group to join.
std::unique_ptr<ByteStream> OpenSerialPort(const std::string& device, long baud,
                                           std::string& reason);

// A TCP connection to `host`:`port`, made within `timeoutMs`. Null with
// `reason` set when it cannot be made.
std::unique_ptr<ByteStream> OpenTcpConnection(const std::string& host, int port, long timeoutMs,
                                              std::string& reason);

}  // namespace gpib
