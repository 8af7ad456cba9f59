// The byte streams on their own: a TCP connection to a loopback listener and
// a serial port on a pseudo-terminal carry bytes both ways, end every read by
// its deadline, tell a closed peer from silence, and drop what was not read;
// what cannot be opened says why; a port another open holds is refused.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "gpib/lock_file.h"
#include "gpib/stream/fd_stream.h"
#include "tests/support/lock_directory.h"

namespace {

using gpib::ByteStream;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

ByteStream::Deadline in(milliseconds ms) { return Clock::now() + ms; }

// A descriptor closed when it goes.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// A listening socket on 127.0.0.1 at a port of its own choosing.
int listenOnLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(fd, 1) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Writes all of `bytes` to the peer's descriptor.
void send(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// What the peer's descriptor holds once `count` bytes have come, or by 1 s.
std::string receive(int fd, std::size_t count) {
  std::string got;
  const auto until = in(milliseconds(1000));
  while (got.size() < count && Clock::now() < until) {
    char buffer[64];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// Both ways on an open stream to `peer`: the bytes, the read's limit, a read
// that times out by its deadline, and input dropped unread.
void carriesBytesBothWays(ByteStream& stream, int peer) {
  ASSERT_TRUE(stream.write("++ver\r\n", in(milliseconds(500))));
  EXPECT_EQ(receive(peer, 7), "++ver\r\n");

  send(peer, "6.107\r\n");
  std::string into;
  while (into.size() < 7 &&
         stream.read(into, 7 - into.size(), in(milliseconds(500))) == ByteStream::Got::kBytes) {
  }
  EXPECT_EQ(into, "6.107\r\n");

  send(peer, "0123456789");
  into.clear();
  while (into.size() < 4 &&
         stream.read(into, 4 - into.size(), in(milliseconds(500))) == ByteStream::Got::kBytes) {
  }
  EXPECT_EQ(into, "0123") << "the read took more than its limit";

  // The rest of the digits is dropped unread; then there is nothing to read
  // and the call ends at its deadline, not much after it.
  std::this_thread::sleep_for(milliseconds(50));
  stream.discardInput();
  into.clear();
  const auto start = Clock::now();
  EXPECT_EQ(stream.read(into, 64, in(milliseconds(100))), ByteStream::Got::kTimeout) << into;
  EXPECT_EQ(into, "");
  const auto took = Clock::now() - start;
  EXPECT_GE(took, milliseconds(90));
  EXPECT_LT(took, milliseconds(600));
}

TEST(TcpConnectionTest, CarriesBytesEndsReadsByTheirDeadlineAndSeesThePeerClose) {
  int port = 0;
  Fd listener{listenOnLoopback(port)};
  ASSERT_GE(listener.fd, 0);
  std::string reason;
  std::unique_ptr<ByteStream> stream = gpib::OpenTcpConnection("127.0.0.1", port, 1000, reason);
  ASSERT_NE(stream, nullptr) << reason;
  Fd peer{accept(listener.fd, nullptr, nullptr)};
  ASSERT_GE(peer.fd, 0);

  carriesBytesBothWays(*stream, peer.fd);

  close(peer.fd);
  peer.fd = -1;
  std::string into;
  EXPECT_EQ(stream->read(into, 64, in(milliseconds(500))), ByteStream::Got::kClosed);
}

TEST(TcpConnectionTest, APortWhereNobodyListensIsRefusedWithAReason) {
  int port = 0;
  {
    Fd unused{listenOnLoopback(port)};
    ASSERT_GE(unused.fd, 0);
  }
  std::string reason;
  EXPECT_EQ(gpib::OpenTcpConnection("127.0.0.1", port, 1000, reason), nullptr);
  EXPECT_NE(reason, "");
}

// A pseudo-terminal's master in `master` and its device node in `device`.
bool openPseudoTerminal(Fd& master, std::string& device) {
  master.fd = posix_openpt(O_RDWR | O_NOCTTY);
  if (master.fd < 0 || grantpt(master.fd) != 0 || unlockpt(master.fd) != 0) return false;
  device = ptsname(master.fd);
  return true;
}

// The name of `device`'s LCK.. file after "LCK..": /dev/pts/3 gives pts_3.
std::string lockName(const std::string& device) {
  std::string name = device.substr(5);
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

TEST(SerialPortTest, CarriesBytesOnAPseudoTerminalAndEndsReadsByTheirDeadline) {
  Fd master;
  std::string device;
  ASSERT_TRUE(openPseudoTerminal(master, device));
  std::string reason;
  std::unique_ptr<ByteStream> stream = gpib::OpenSerialPort(device, 115200, reason);
  ASSERT_NE(stream, nullptr) << reason;

  carriesBytesBothWays(*stream, master.fd);
}

// A pseudo-terminal, and a lock directory of the test's own where its LCK..
// file is `lockFile`.
class LockedPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(openPseudoTerminal(master, device));
    lockFile = locks.path() + "/LCK.." + lockName(device);
  }
  t55test::LockDirectory locks;
  Fd master;
  std::string device;
  std::string lockFile;
};

// flock is per open file, so two opens in one process stand for two programs.
TEST_F(LockedPortTest, ASecondOpenIsRefusedNamingTheHolderUntilTheFirstCloses) {
  std::string reason;
  std::unique_ptr<ByteStream> first = gpib::OpenSerialPort(device, 115200, reason);
  ASSERT_NE(first, nullptr) << reason;
  EXPECT_EQ(gpib::UucpLockHolder(device), gpib::HolderName(getpid()));

  EXPECT_EQ(gpib::OpenSerialPort(device, 115200, reason), nullptr);
  EXPECT_EQ(reason, device + " is in use by " + gpib::HolderName(getpid()));
  carriesBytesBothWays(*first, master.fd);

  first.reset();
  EXPECT_EQ(access(lockFile.c_str(), F_OK), -1) << "the LCK.. file goes with the port";
  std::unique_ptr<ByteStream> second = gpib::OpenSerialPort(device, 115200, reason);
  ASSERT_NE(second, nullptr) << reason;
  carriesBytesBothWays(*second, master.fd);
}

// A terminal program marks the port with its LCK.. file alone.
TEST_F(LockedPortTest, ThePortWithTheLckFileOfARunningProgramIsRefused) {
  std::ofstream(lockFile) << "         1\n";  // PID 1 runs
  std::string reason;
  EXPECT_EQ(gpib::OpenSerialPort(device, 115200, reason), nullptr);
  EXPECT_EQ(reason,
            device + " is in use by " + gpib::HolderName(1) + " (lock file " + lockFile + ")");
  // The port was let go with the refusal: the next program that finds no
  // LCK.. file opens it.
  std::remove(lockFile.c_str());
  EXPECT_NE(gpib::OpenSerialPort(device, 115200, reason), nullptr) << reason;
}

TEST(SerialPortTest, WhatCannotBeOpenedSaysWhy) {
  struct Row {
    std::string device;
    long baud;
    std::string reason;
  };
  const Row rows[] = {
      {"/dev/t55-no-such-port", 115200, "cannot open /dev/t55-no-such-port: "},
      {"/dev/null", 115200, "/dev/null is not a serial port: "},
      {"/dev/null", 12345, "baud rate 12345 is not offered"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.device + " at " + std::to_string(r.baud));
    std::string reason;
    EXPECT_EQ(gpib::OpenSerialPort(r.device, r.baud, reason), nullptr);
    EXPECT_EQ(reason.substr(0, r.reason.size()), r.reason) << reason;
  }
}

}  // namespace
