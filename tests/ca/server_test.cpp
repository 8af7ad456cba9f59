// The server in this process, spoken to by raw messages on loopback: posts
// from many threads, completions from other threads (and after the server
// is gone), and what stop() tells every circuit.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ca/dbr.h"
#include "ca/messages.h"
#include "ca/server.h"
#include "tests/ca/loopback_server.h"
#include "tests/ca/raw_client.h"

namespace {

using ca::test::Bytes;
using ca::test::ipv4;
using Client = ca::test::RawClient;
using ca::test::Counter;
using ca::test::loopback;
using ca::test::OneChannel;
using ca::test::Served;
using ca::test::longValue;

Bytes be32(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
          static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
}

TEST(CaServer, PostsFromManyThreadsEndWithTheLatestValue) {
  Served served;
  ASSERT_TRUE(served.started) << served.why;
  auto& provider = served.provider;
  auto& server = served.server;
  Client client(server.tcpPort());
  ASSERT_TRUE(client.connected());
  const std::uint32_t sid = client.open(1);
  ASSERT_TRUE(client.subscribe(sid, 9));

  constexpr int kThreads = 4, kPosts = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPosts; ++i) {
        ++provider.channel->value;
        server.post(provider.channel, ca::kValueMask | ca::kLogMask);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const std::int32_t last = provider.channel->value;
  ASSERT_EQ(last, kThreads * kPosts);
  std::int32_t previous = 0;
  for (;;) {
    const auto got = client.receive();
    ASSERT_TRUE(got) << "the latest value never came";
    ASSERT_EQ(got->first.command, ca::command::kEventAdd);
    const std::int32_t value = longValue(got->second);
    EXPECT_GE(value, previous);
    previous = value;
    if (value == last) break;
  }
  // Posts made before the one that sent the latest value may still read it
  // and send it again: an echo drains them.
  client.send({ca::command::kEcho, 0, 0, 0, 0, 0});
  for (const auto& [header, payload] : client.until(ca::command::kEcho)) {
    if (header.command == ca::command::kEventAdd) EXPECT_EQ(longValue(payload), last);
  }
  // A post that meets no subscription's mask sends nothing.
  server.post(provider.channel, ca::kPropertyMask);
  client.send({ca::command::kEcho, 0, 0, 0, 0, 0});
  const auto after = client.until(ca::command::kEcho);
  ASSERT_EQ(after.size(), 1u);
}

TEST(CaServer, OnePostIsReadOnceForEverySubscriber) {
  Served served;
  ASSERT_TRUE(served.started) << served.why;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<Client>(served.server.tcpPort()));
    const std::uint32_t sid = clients.back()->open(1);
    ASSERT_TRUE(clients.back()->subscribe(sid, 1));
    ASSERT_TRUE(clients.back()->subscribe(sid, 2));
  }
  const int before = served.provider.channel->reads;
  served.provider.channel->value = 77;
  served.server.post(served.provider.channel, ca::kValueMask);
  for (auto& client : clients) {
    for (int update = 0; update < 2; ++update) {
      const auto got = client->receive();
      ASSERT_TRUE(got);
      EXPECT_EQ(longValue(got->second), 77);
    }
  }
  EXPECT_EQ(served.provider.channel->reads - before, 1);
}

TEST(CaServer, CompletionFromAnotherThreadAnswersOnce) {
  Served served;
  ASSERT_TRUE(served.started) << served.why;
  auto& provider = served.provider;
  auto& server = served.server;
  Client client(server.tcpPort());
  const std::uint32_t sid = client.open(1);
  // (status the channel ends the write with, status the client gets)
  const std::pair<ca::WriteStatus, std::uint32_t> cases[] = {
      {ca::WriteStatus::kDone, ca::status::kNormal},
      {ca::WriteStatus::kFailed, ca::status::kPutFail},
      {ca::WriteStatus::kNoAccess, ca::status::kNoWriteAccess},
  };
  std::uint32_t ioid = 100;
  for (const auto& [ending, expected] : cases) {
    client.send({ca::command::kWriteNotify, 0, ca::dbr::kLong, 1, sid, ++ioid}, be32(5));
    client.send({ca::command::kEcho, 0, 0, 0, 0, 0});
    ASSERT_EQ(client.until(ca::command::kEcho).size(), 1u);  // not answered yet
    ca::Completion done;
    {
      std::lock_guard lock(provider.channel->mutex);
      done = std::move(provider.channel->pending);
    }
    ASSERT_TRUE(done);
    std::thread([done, ending = ending] {
      done(ending);
      done(ca::WriteStatus::kDone);  // a second call is not answered
    }).join();
    const auto answer = client.until(ca::command::kWriteNotify);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.back().first.parameter1, expected);
    EXPECT_EQ(answer.back().first.parameter2, ioid);
    client.send({ca::command::kEcho, 0, 0, 0, 0, 0});
    EXPECT_EQ(client.until(ca::command::kEcho).size(), 1u);
  }
}

// A channel that takes the value, posts it, and refuses the write (a motor
// record's move refused beyond a limit posts LVIO 1 so).
class PostingRefusal : public Counter {
 public:
  ca::WriteStatus write(const ca::Client&, const ca::Scalar& v, ca::Completion) override {
    value = std::get<std::int32_t>(v);
    posted();
    return ca::WriteStatus::kFailed;
  }
  std::function<void()> posted;
};

TEST(CaServer, ARefusedWriteWithCompletionIsAnsweredAfterItsPosts) {
  Served served;
  ASSERT_TRUE(served.started) << served.why;
  const auto refusing = std::make_shared<PostingRefusal>();
  refusing->posted = [&served, refusing = std::weak_ptr<PostingRefusal>(refusing)] {
    served.server.post(refusing.lock(), ca::kValueMask);
  };
  served.provider.channel = refusing;
  Client client(served.server.tcpPort());
  const std::uint32_t sid = client.open(1);
  ASSERT_TRUE(client.subscribe(sid, 9));
  client.send({ca::command::kWriteNotify, 0, ca::dbr::kLong, 1, sid, 7}, be32(5));
  const auto seen = client.until(ca::command::kWriteNotify);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().first.parameter1, ca::status::kPutFail);
  const bool updatedFirst = std::any_of(seen.begin(), seen.end() - 1, [](const auto& got) {
    return got.first.command == ca::command::kEventAdd && longValue(got.second) == 5;
  });
  EXPECT_TRUE(updatedFirst) << "the client hears the refusal before the change it made";
}

TEST(CaServer, StopTellsEveryChannelAndReportsTheCircuit) {
  OneChannel provider;
  ca::Completion late;
  {
    ca::Server server(provider, loopback());
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;
    Client client(server.tcpPort());
    const std::uint32_t sid = client.open(7);
    client.open(8);
    client.send({ca::command::kWriteNotify, 0, ca::dbr::kLong, 1, sid, 1}, be32(1));
    client.send({ca::command::kEcho, 0, 0, 0, 0, 0});
    client.until(ca::command::kEcho);
    EXPECT_EQ(server.circuitCount(), 1u);
    late = std::move(provider.channel->pending);
    server.stop();
    std::vector<std::uint32_t> told;
    while (const auto got = client.receive()) {
      if (got->first.command == ca::command::kServerDisconnect) {
        told.push_back(got->first.parameter1);
      }
    }
    EXPECT_EQ(told, (std::vector<std::uint32_t>{7, 8}));
    EXPECT_EQ(server.circuitCount(), 0u);
    EXPECT_EQ(provider.closed.size(), 1u);
    server.stop();  // again: nothing more
    EXPECT_EQ(provider.closed.size(), 1u);
  }
  // A completion that comes after the server has gone does nothing.
  ASSERT_TRUE(late);
  late(ca::WriteStatus::kDone);
}

// A client whose host goes away: every packet it sends is dropped from
// then on (an nftables rule in a network namespace of the test's own, which
// ends with it; ctest runs this under unshare as root, with T55_CA_NETNS
// set). The server finds the circuit dead by keep-alive when idle, and by
// the timeout of unacknowledged data when it has updates to send.
TEST(CaServer, PeerGoneAwayIsFoundDeadWithinThreeSeconds) {
  if (std::getenv("T55_CA_NETNS") == nullptr) {
    GTEST_SKIP() << "needs a network namespace of its own (ctest ca_peer_gone)";
  }
  // The limit the docs give, and how late a loaded machine may be beyond it.
  constexpr auto kLimit = std::chrono::milliseconds(3000);
  constexpr auto kLate = std::chrono::milliseconds(1500);
  for (const bool sending : {false, true}) {
    SCOPED_TRACE(sending ? "with updates to send" : "idle");
    ASSERT_EQ(std::system("nft flush ruleset"), 0);
    Served served;
    ASSERT_TRUE(served.started) << served.why;
    auto& provider = served.provider;
    auto& server = served.server;
    Client client(server.tcpPort());
    const std::uint32_t sid = client.open(1);
    ASSERT_TRUE(client.subscribe(sid, 9));
    const std::string drop = "nft add table inet gone && nft add chain inet gone out "
                             "'{ type filter hook output priority 0; }' && "
                             "nft add rule inet gone out tcp sport " +
                             std::to_string(client.localPort()) + " drop";
    ASSERT_EQ(std::system(drop.c_str()), 0);
    const auto gone = std::chrono::steady_clock::now();
    if (sending) {
      ++provider.channel->value;
      server.post(provider.channel, ca::kValueMask);
    }
    ASSERT_TRUE(provider.waitClosed(std::chrono::seconds(30)));
    const auto took = std::chrono::steady_clock::now() - gone;
    std::printf("found dead after %.2f s\n", std::chrono::duration<double>(took).count());
    EXPECT_LT(took, kLimit + kLate);
  }
}

// Broadcasts on an interface that has them (a tap interface in the test's
// own network namespace, as above): the name search reaches a server bound
// to the interface's address as well as one bound to all, and the beacons
// go to the interface's broadcast address on the repeater port.
TEST(CaServer, BroadcastSearchAndBeaconsOnAnInterface) {
  if (std::getenv("T55_CA_NETNS") == nullptr) {
    GTEST_SKIP() << "needs a network namespace of its own (ctest ca_peer_gone)";
  }
  ASSERT_EQ(std::system("ip link show t0 >/dev/null 2>&1 || { ip tuntap add t0 mode tap && "
                        "ip addr add 10.9.9.1/24 broadcast 10.9.9.255 dev t0 && "
                        "ip link set t0 up; }"),
            0);
  constexpr std::uint32_t kOwn = 0x0A090901, kBroadcast = 0x0A0909FF;
  // The namespace is the test's: the standard ports are free in it.
  constexpr std::uint16_t kPort = 5064, kRepeater = 5065;
  const auto udp = [](std::uint32_t address, std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in at = ipv4(address, port);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    return fd;
  };
  // (the interfaces served, the server address the reply names)
  const std::pair<std::vector<std::uint32_t>, std::uint32_t> cases[] = {
      {{kOwn}, kOwn},
      {{}, 0xFFFFFFFF},
  };
  for (const auto& [interfaces, named] : cases) {
    SCOPED_TRACE(interfaces.empty() ? "all interfaces" : "one interface");
    const int beacons = udp(kBroadcast, kRepeater);
    OneChannel provider;
    ca::ServerOptions options = loopback();
    options.port = kPort;
    options.repeaterPort = kRepeater;
    options.interfaces = interfaces;
    options.autoBeaconAddresses = true;
    ca::Server server(provider, options);
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why;

    const int client = udp(kOwn, 0);
    Bytes search;
    ca::appendMessage(search, {ca::command::kVersion, 0, 0, ca::kMinorVersion, 0, 0});
    ca::appendMessage(search, {ca::command::kSearch, 0, ca::kSearchDontReply, ca::kMinorVersion,
                               31, 31},
                      ca::textPayload("C"));
    sockaddr_in to = ipv4(kBroadcast, kPort);
    ASSERT_EQ(sendto(client, search.data(), search.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to),
              static_cast<ssize_t>(search.size()));
    std::uint8_t reply[512];
    const ssize_t n = recv(client, reply, sizeof reply, 0);
    ASSERT_EQ(n, 40);
    ca::Message message;
    std::size_t consumed = 0;
    const std::span<const std::uint8_t> bytes(reply, static_cast<std::size_t>(n));
    ASSERT_EQ(ca::decodeMessage(bytes.subspan(16), 1024, &message, &consumed, &why),
              ca::Decode::kMessage);
    EXPECT_EQ(message.header.command, ca::command::kSearch);
    EXPECT_EQ(message.header.dataType, server.tcpPort());
    EXPECT_EQ(message.header.parameter1, named);
    EXPECT_EQ(message.header.parameter2, 31u);

    const ssize_t b = recv(beacons, reply, sizeof reply, 0);
    ASSERT_EQ(b, 16);
    ASSERT_EQ(ca::decodeMessage(std::span<const std::uint8_t>(reply, 16), 0, &message, &consumed,
                                &why),
              ca::Decode::kMessage);
    EXPECT_EQ(message.header.command, ca::command::kBeacon);
    EXPECT_EQ(message.header.count, server.tcpPort());
    ::close(client);
    ::close(beacons);
  }
}

}  // namespace
