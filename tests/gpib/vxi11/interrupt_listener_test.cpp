// The interrupt channel's listener on loopback: only the gateway it serves
// may end a wait. Linux routes all of 127.0.0.0/8 on lo, so a peer bound to
// 127.0.0.2 stands for another host of the network.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "gpib/stream/tcp_socket.h"
#include "gpib/vxi11/interrupt_server.h"
#include "gpib/vxi11/messages.h"
#include "gpib/vxi11/onc_rpc.h"
#include "gpib/vxi11/xdr.h"

namespace {

using gpib::Clock;
using gpib::TcpSocket;
using gpib::vxi11::InterruptServer;

constexpr std::uint32_t kGateway = 0x7F000001;  // 127.0.0.1
constexpr const char* kStranger = "127.0.0.2";
// Generous: only a fault runs into it.
constexpr std::chrono::seconds kLimit{10};

// A connection from `source` to the listener at 127.0.0.1:`port`; like the
// sockets TcpSocket makes, it does not block.
TcpSocket connectFrom(const char* source, std::uint16_t port) {
  TcpSocket s(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(s.fd(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      ::fcntl(s.fd(), F_SETFL, ::fcntl(s.fd(), F_GETFL) | O_NONBLOCK) != 0) {
    s.close();
  }
  return s;
}

std::string srqRecord() {
  using namespace gpib::vxi11;
  return MarkRecord(EncodeCall(RpcCall{1, kInterruptProgram, kInterruptVersion, kDeviceIntrSrq,
                                       SrqParms{"t55t65"}.encode()}));
}

// Whether the listener closed `s`: its end reads as closed in time.
bool closedByListener(InterruptServer& server, TcpSocket& s) {
  const auto deadline = Clock::now() + kLimit;
  while (Clock::now() < deadline) {
    server.take();
    bool closed = false;
    s.receive(Clock::now() + std::chrono::milliseconds(10), closed);
    if (closed) return true;
  }
  return false;
}

class InterruptListener : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.open("127.0.0.1", kGateway));
    TcpSocket probe = connectFrom(kStranger, server.port());
    if (!probe.open()) GTEST_SKIP() << "no route from " << kStranger << " on this host";
    ASSERT_TRUE(closedByListener(server, probe));
  }

  // Whether the SRQ that `from` sends is taken by the listener within
  // `within`.
  bool srqArrives(TcpSocket& from, Clock::duration within) {
    if (!from.sendAll(srqRecord(), Clock::now() + kLimit)) return false;
    const auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
      if (server.take()) return true;
      const int fds[] = {server.listenerFd(), server.connectionFd()};
      gpib::WaitReadable(fds, 2, Clock::now() + std::chrono::milliseconds(10));
    }
    return false;
  }

  InterruptServer server;
};

TEST_F(InterruptListener, AStrangerBeforeTheGatewayIsClosedAndTheGatewayStillServes) {
  TcpSocket stranger = connectFrom(kStranger, server.port());
  ASSERT_TRUE(stranger.open());
  TcpSocket gateway = connectFrom("127.0.0.1", server.port());
  ASSERT_TRUE(gateway.open());
  // The stranger's connection came first and does not become the channel.
  ASSERT_TRUE(server.awaitConnection(Clock::now() + kLimit));
  EXPECT_TRUE(closedByListener(server, stranger));
  EXPECT_TRUE(srqArrives(gateway, kLimit));
  EXPECT_FALSE(server.lost());
}

TEST_F(InterruptListener, NoLaterConnectionReplacesTheGatewaysNorEndsAWait) {
  TcpSocket gateway = connectFrom("127.0.0.1", server.port());
  ASSERT_TRUE(server.awaitConnection(Clock::now() + kLimit));
  // Another host, and another connection from the gateway's own address
  // while its first stands: both go at once, their SRQ unheard.
  for (const char* source : {kStranger, "127.0.0.1"}) {
    SCOPED_TRACE(source);
    TcpSocket other = connectFrom(source, server.port());
    ASSERT_TRUE(other.open());
    // Sent before the listener looks: the call is there to be heard.
    EXPECT_FALSE(srqArrives(other, std::chrono::milliseconds(300)));
    EXPECT_TRUE(closedByListener(server, other));
  }
  EXPECT_TRUE(srqArrives(gateway, kLimit));
  EXPECT_FALSE(server.lost());
}

}  // namespace
