// Faults of the gateway and of the network: each is met with the reaction a
// driver gives (ERR, ERR with TIMO and the bytes that did arrive), never a
// crash or a hang, and the session goes on where the fault allows.
#include <atomic>
#include <thread>

#include "controller/status_texts.h"
#include "gateway_rig.h"
#include "gpib/constants.h"
#include "gpib/stream/tcp_socket.h"
#include "gpib/vxi11/messages.h"
#include "gpib/vxi11/onc_rpc.h"
#include "gpib/vxi11/xdr.h"
#include "tests/support/lost_reply.h"

namespace vxi11test {
namespace {

namespace v = gpib::vxi11;

class GatewayFaults : public GatewayRig {
 protected:
  int device() const { return link->iDevice; }
  void ask(const std::string& line) { ASSERT_TRUE(link->SendCommand(line)); }
};

TEST_F(GatewayFaults, AStaleReplyIsDroppedAndTheCallsOwnTaken) {
  startGateway();
  connect();
  for (int call = 0; call < 4; ++call) {
    SCOPED_TRACE(call);
    // The first call+1 of the refresh's four calls each get a stale reply first.
    for (int n = 0; n <= call; ++n) gateway->inject(sim::gateway::GatewayFault::kStaleXid);
    const controller::DisplayTexts texts = controller::RefreshDisplay(*link, 1);
    EXPECT_EQ(texts.status, "Stoppage");
    EXPECT_EQ(texts.position, "0");
  }
}

TEST_F(GatewayFaults, EndReportedAsTheCountAloneEndsTheReadAtTheCount) {
  startGateway();
  connect();
  gateway->startRecord();
  gateway->inject(sim::gateway::GatewayFault::kEndAtCount);
  ask(controller::StatusQuery(1));
  char reply[4] = {};
  const int status = monitor->ibrd(device(), reply, 4);
  EXPECT_FALSE(gpib::HasError(status));
  EXPECT_EQ(monitor->ibcnt(), 4);
  const auto record = gateway->takeRecord();
  ASSERT_EQ(record.size(), 2u) << "one write, one read: no read beyond the count";
  EXPECT_EQ(record[1].reason, v::kReasonRequestCount);
  EXPECT_EQ(controller::RefreshDisplay(*link, 1).position, "0");
}

TEST_F(GatewayFaults, AnIoTimeoutKeepsTheBytesThatArrived) {
  startGateway();
  connect();
  controller::SetPosition(*link, 1, 123456);
  ask(controller::PositionQuery(1));  // "123456\r\n": 8 bytes
  gateway->inject(sim::gateway::GatewayFault::kPartialTimeout);
  std::string buffer(256, ' ');
  const int status = monitor->ibrd(device(), buffer.data(), 256);
  EXPECT_EQ(status & (gpib::kErr | gpib::kTimo), gpib::kErr | gpib::kTimo);
  EXPECT_EQ(monitor->ibcnt(), 4);
  EXPECT_EQ(buffer.substr(0, 5), "1234 ");
  // The link reports the failed read, and the next refresh is whole again.
  ask(controller::PositionQuery(1));
  gateway->inject(sim::gateway::GatewayFault::kPartialTimeout);
  std::string untouched = "as before";
  EXPECT_FALSE(link->ReceiveText(untouched));
  EXPECT_EQ(untouched, "as before");
  EXPECT_EQ(controller::RefreshDisplay(*link, 1).position, "123456");
}

TEST_F(GatewayFaults, AWriteTakenInPartGoesOnFromWhereTheGatewayStopped) {
  startGateway();
  connect();
  gateway->inspect([](sim::VirtualController& c, sim::SimulatedBus&) { c.recordReceivedLines(); });
  gateway->startRecord();
  gateway->inject(sim::gateway::GatewayFault::kPartialWrite);
  const std::string line = controller::StepDriveCommand(1, {"100", "200", "2000"}, "150", 0);
  ASSERT_TRUE(link->SendCommand(line));
  EXPECT_EQ(monitor->ibcnt(), static_cast<long>(line.size() + 2));
  // The gateway took the first half; the rest goes in a call of its own.
  const std::uint32_t total = static_cast<std::uint32_t>(line.size() + 2);
  std::vector<std::uint32_t> sizes;
  for (const sim::gateway::Served& served : gateway->takeRecord()) sizes.push_back(served.size);
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{total, total - total / 2}));
  gateway->inspect([&](sim::VirtualController& c, sim::SimulatedBus&) {
    EXPECT_EQ(c.receivedLines(), std::vector<std::string>{line});
  });
}

TEST_F(GatewayFaults, AGatewayWithoutDocmdIsProbedByStatusByte) {
  sim::gateway::GatewayConfig config;
  config.offersDocmd = false;
  startGateway(config);
  gateway->startRecord();
  connect();
  const std::vector<std::uint32_t> expected = {v::kCreateLink, v::kCreateLink, v::kDeviceDocmd,
                                               v::kDeviceReadStb, v::kDeviceWrite};
  EXPECT_EQ(procedures(gateway->takeRecord()), expected);
  // A request for service that a probe reads is kept for the next poll: a
  // move ends unpolled, the probe of a new connection reads its byte, and the
  // poll after it gets that byte without asking the gateway.
  ask(controller::StepDriveCommand(1, {"100", "200", "2000"}, "10", 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  link->OpenDevice(0, 7);
  ASSERT_TRUE(link->isConnected());
  gateway->startRecord();
  char spr = 0;
  monitor->ibrsp(device(), &spr);
  EXPECT_EQ(spr & 0x40, 0x40);
  EXPECT_TRUE(gateway->takeRecord().empty());
  monitor->ibrsp(device(), &spr);
  EXPECT_EQ(spr, 0) << "the controller's request was taken by the probe's poll";
}

TEST_F(GatewayFaults, NothingAtTheAddressIsNotFoundAfterShortProbesInEitherWay) {
  for (bool docmd : {true, false}) {
    SCOPED_TRACE(docmd ? "bus status" : "status byte");
    sim::gateway::GatewayConfig config;
    config.offersDocmd = docmd;
    startGateway(config);
    host = RealTimeHost();
    makeLink(url());
    gateway->startRecord();
    link->OpenDevice(0, 5);
    EXPECT_EQ(host.statusTexts, (std::vector<std::string>{"The device is not found."}));
    EXPECT_FALSE(link->isConnected());
    EXPECT_NE(link->iBoard, 0);
    // Each status-byte probe may wait 0.1 s, not the device's 1 s.
    std::vector<std::uint32_t> probeTimeouts;
    for (const sim::gateway::Served& served : gateway->takeRecord()) {
      if (served.procedure == v::kDeviceReadStb) probeTimeouts.push_back(served.ioTimeout);
    }
    EXPECT_EQ(probeTimeouts, docmd ? std::vector<std::uint32_t>{}
                                   : std::vector<std::uint32_t>(10, 100));
  }
}

TEST_F(GatewayFaults, AReadWithNothingToSayTimesOutAtTheDevicesLimit) {
  startGateway();
  makeLink(url());
  ASSERT_GT(monitor->ibfind("GPIB0"), 0);
  const int ud = monitor->ibdev(0, 7, 0, 7 /* 10 ms */, 1, gpib::kBin | gpib::kReos | '\n');
  ASSERT_GT(ud, 0);
  char buffer[16] = {};
  gateway->startRecord();
  const int status = monitor->ibrd(ud, buffer, sizeof buffer);
  EXPECT_EQ(status & (gpib::kErr | gpib::kTimo), gpib::kErr | gpib::kTimo);
  EXPECT_EQ(monitor->ibcnt(), 0);
  const auto record = gateway->takeRecord();
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0].ioTimeout, 10u);
  EXPECT_EQ(record[0].error, v::kIoTimeout);
  // The link is still usable afterwards.
  EXPECT_FALSE(gpib::HasError(monitor->ibwrt(ud, "?X1\r\n", 5)));
  EXPECT_FALSE(gpib::HasError(monitor->ibrd(ud, buffer, sizeof buffer)));
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(monitor->ibcnt())), "0\r\n");
  monitor->ibonl(ud, 0);
}

TEST_F(GatewayFaults, ADroppedConnectionFailsEveryCallUntilTheBoardIsOpenedAgain) {
  startGateway();
  connect();
  gateway->inject(sim::gateway::GatewayFault::kDrop);
  EXPECT_FALSE(link->SendCommand(controller::StatusQuery(1)));
  std::uint16_t words[3] = {};
  EXPECT_FALSE(link->ReceiveBinary(words, 4));
  link->WaitMotionEnd();
  EXPECT_EQ(host.pumps, 1) << "the SRQ test fails at once";
  link->OpenDevice(0, 7);
  ASSERT_TRUE(link->isConnected());
  EXPECT_EQ(controller::RefreshDisplay(*link, 1).status, "Stoppage");
}

// The connection dropped between a query and its reply: the controller keeps
// the reply through the new connection, and the link clears it
// (device_clear) before the next query, so no reading is another query's.
TEST_F(GatewayFaults, ALostReplyLeavesNoReadingLate) {
  startGateway();
  connect();
  gateway->startRecord();
  t55test::ExpectEachReplyReadByItsQuery(
      *link, [this] { gateway->inject(sim::gateway::GatewayFault::kDropRead); });
  const std::vector<std::uint32_t> calls = procedures(gateway->takeRecord());
  EXPECT_NE(std::find(calls.begin(), calls.end(), v::kDeviceClear), calls.end());
}

// A gateway without device_clear: the clear reads the device's output away.
TEST_F(GatewayFaults, WithoutDeviceClearTheClearReadsTheReplyAway) {
  sim::gateway::GatewayConfig config;
  config.offersClear = false;
  startGateway(config);
  connect();
  t55test::ExpectEachReplyReadByItsQuery(
      *link, [this] { gateway->inject(sim::gateway::GatewayFault::kDropRead); });
}

TEST_F(GatewayFaults, RepliesInSmallFragmentsMakeTheSameSession) {
  for (std::size_t bytes : {std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
    SCOPED_TRACE(bytes);
    sim::gateway::GatewayConfig config;
    config.fragmentBytes = bytes;
    startGateway(config);
    host = RealTimeHost();
    connect("?srq=intr");
    stepAndWait("40");
    EXPECT_FALSE(host.pumpLimitReached);
    EXPECT_EQ(controller::GetPosition(*link, 1), 40);
    link->CloseDevice();
  }
}

// A server that answers the first call with `reply(call)` and then closes;
// or, given `script`, answers the calls in turn by what it returns, as long
// as it asks for more.
class GarbleServer {
 public:
  using Reply = std::function<std::string(const v::RpcCall&)>;
  struct Answer {
    std::string bytes;
    bool more = false;  // serve the next call too
  };
  using Script = std::function<Answer(const v::RpcCall&, int index)>;

  explicit GarbleServer(Reply reply)
      : GarbleServer(Script([reply](const v::RpcCall& c, int) { return Answer{reply(c)}; })) {}
  explicit GarbleServer(Script script) {
    std::string error;
    listener_ = gpib::TcpSocket::Listen("127.0.0.1", 0, error);
    thread_ = std::thread([this, script] {
      const auto end = gpib::Clock::now() + std::chrono::seconds(5);
      gpib::TcpSocket s;
      while (!s.open() && gpib::Clock::now() < end) {
        const int fd = listener_.fd();
        if (gpib::WaitReadable(&fd, 1, end) == 0) s = listener_.accept();
      }
      v::RecordReader records(4096);
      int index = 0;
      while (s.open() && gpib::Clock::now() < end) {
        bool closed = false;
        records.feed(s.receive(end, closed));
        if (closed) return;
        while (auto record = records.next()) {
          const std::optional<v::RpcCall> call = v::DecodeCall(*record);
          if (!call) return;
          const Answer a = script(*call, index++);
          s.sendAll(a.bytes, end);
          if (!a.more) return;
        }
      }
    });
  }
  ~GarbleServer() { thread_.join(); }
  std::uint16_t port() const { return listener_.localAddress().port; }

 private:
  gpib::TcpSocket listener_;
  std::thread thread_;
};

TEST_F(GatewayFaults, GarbledRepliesFailTheCallWithoutHarm) {
  using v::RpcCall;
  const auto ok = [](const RpcCall& c, std::string results) {
    return v::MarkRecord(
        v::EncodeReply(v::RpcReply{c.xid, true, v::AcceptStat::kSuccess, results}));
  };
  // `lost`: the reply ends the connection, and the notice says the gateway
  // did not answer (the others are answers that refuse the link).
  struct Row {
    const char* what;
    GarbleServer::Reply reply;
    bool lost;
    bool keepOpen = false;  // the server keeps the connection after its reply
  };
  const auto callForReply = [](const RpcCall& c) { return v::MarkRecord(v::EncodeCall(c)); };
  const Row rows[] = {
      {"no reply, closed", [](const RpcCall&) { return std::string(); }, true},
      {"bytes that are no record", [](const RpcCall&) { return std::string("\x80\x00", 2); }, true},
      {"a fragment mark of 2 GiB",
       [](const RpcCall&) { return std::string(4, '\xFF') + "abcd"; }, true},
      {"a reply without results", [ok](const RpcCall& c) { return ok(c, ""); }, false},
      {"create_link's reply cut short",
       [ok](const RpcCall& c) { return ok(c, v::CreateLinkResp{}.encode().substr(0, 10)); }, false},
      {"a call instead of a reply", callForReply, true},
      {"a call instead of a reply, the connection kept open", callForReply, true, true},
      {"denied",
       [](const RpcCall& c) {
         return v::MarkRecord(v::EncodeReply(v::RpcReply{c.xid, false, {}, ""}));
       },
       false},
      {"procedure unavailable",
       [](const RpcCall& c) {
         return v::MarkRecord(
             v::EncodeReply(v::RpcReply{c.xid, true, v::AcceptStat::kProcUnavail, ""}));
       },
       false},
      {"an error code",
       [ok](const RpcCall& c) {
         return ok(c, v::CreateLinkResp{v::kOutOfResources, 1, 0, 0}.encode());
       },
       false},
      {"random words",
       [](const RpcCall& c) {
         std::string junk = v::EncodeReply(v::RpcReply{c.xid, true, v::AcceptStat::kSuccess, ""});
         for (int i = 0; i < 64; ++i) junk.push_back(static_cast<char>(i * 37));
         return v::MarkRecord(junk, 5);
       },
       false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const GarbleServer::Reply reply = r.reply;
    const bool keepOpen = r.keepOpen;
    GarbleServer server(GarbleServer::Script([reply, keepOpen](const RpcCall& c, int) {
      return GarbleServer::Answer{reply(c), keepOpen};
    }));
    notices.clear();
    makeLink("vxi11://127.0.0.1:" + std::to_string(server.port()) + "/gpib0");
    EXPECT_EQ(monitor->ibfind("GPIB0"), -1);
    EXPECT_TRUE(gpib::HasError(monitor->ibsta()));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].find("did not answer") != std::string::npos, r.lost) << notices[0];
  }
}

// A call with no reply by its deadline ends the connection: its late reply
// can never be taken for another call's, and the calls after it do not wait
// a deadline each.
TEST_F(GatewayFaults, ACallGivesUpAtItsDeadlineAndTheConnectionWithIt) {
  const auto answer = [](const v::RpcCall& c, std::string results) {
    return v::MarkRecord(v::EncodeReply(v::RpcReply{c.xid, true, v::AcceptStat::kSuccess, results}));
  };
  // Links at once; the reply to the write on the device with 10 ms comes
  // long after that call gave up (at 10 ms and the 1 s margin), before the
  // reply to the next write, on a device with 10 s.
  std::atomic<std::uint32_t> firstWriteTimeout{0};
  GarbleServer server(GarbleServer::Script([&](const v::RpcCall& c, int index) {
    if (c.procedure == v::kCreateLink) {
      return GarbleServer::Answer{answer(c, v::CreateLinkResp{0, index + 1, 0, 1024}.encode()), true};
    }
    if (index == 3) {
      const std::optional<v::WriteParms> parms = v::WriteParms::decode(c.arguments);
      firstWriteTimeout = parms ? parms->ioTimeout : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(2000));
      return GarbleServer::Answer{answer(c, v::WriteResp{0, 1}.encode()), true};
    }
    return GarbleServer::Answer{answer(c, v::WriteResp{0, 2}.encode()), false};
  }));
  makeLink("vxi11://127.0.0.1:" + std::to_string(server.port()) + "/gpib0");
  ASSERT_GT(monitor->ibfind("GPIB0"), 0);
  const int ud = monitor->ibdev(0, 7, 0, 7 /* 10 ms */, 1, 0);
  ASSERT_GT(ud, 0);
  const int patient = monitor->ibdev(0, 8, 0, 13 /* 10 s */, 1, 0);
  ASSERT_GT(patient, 0);
  EXPECT_EQ(monitor->ibwrt(ud, "A", 1) & (gpib::kErr | gpib::kTimo), gpib::kErr | gpib::kTimo);
  EXPECT_EQ(firstWriteTimeout, 10u) << "the write carried its device's limit";
  // The server takes no second connection: the next write's one attempt at
  // a new connection goes unanswered and ends within its short limit, well
  // before the device's 10 s; the late reply (1 byte) is never taken.
  const auto start = gpib::Clock::now();
  EXPECT_TRUE(gpib::HasError(monitor->ibwrt(patient, "BC", 2)));
  EXPECT_NE(monitor->ibcnt(), 1);
  char buffer[4];
  EXPECT_TRUE(gpib::HasError(monitor->ibrd(patient, buffer, 4)));
  EXPECT_LT(gpib::Clock::now() - start, std::chrono::seconds(2));
}

// A gateway that stops answering (frozen: its sockets open, nothing served)
// costs the call that meets it one deadline; the calls after it fail at once,
// a write tries one new connection within a short limit, and a thawed
// gateway is reached again by the next write or by opening the board again.
TEST_F(GatewayFaults, AFrozenGatewayCostsOneDeadlineAndIsReachedAgainWhenThawed) {
  startGateway();
  connect();
  gateway->freeze(true);
  const auto frozenAt = gpib::Clock::now();
  EXPECT_FALSE(link->SendCommand(controller::StatusQuery(1)));
  EXPECT_EQ(monitor->ibsta() & gpib::kTimo, gpib::kTimo);
  EXPECT_GE(gpib::Clock::now() - frozenAt, std::chrono::seconds(1)) << "the call's deadline";
  const auto lostAt = gpib::Clock::now();
  std::uint16_t words[2] = {};
  EXPECT_FALSE(link->ReceiveBinary(words, 4));
  char spr = 0;
  EXPECT_TRUE(gpib::HasError(monitor->ibrsp(device(), &spr)));
  link->WaitMotionEnd();
  EXPECT_EQ(host.pumps, 1);
  EXPECT_FALSE(link->SendCommand(controller::StopCommand()));
  EXPECT_EQ(controller::RefreshDisplay(*link, 1).status, "GPIB transmission error has occurred.");
  EXPECT_LT(gpib::Clock::now() - lostAt, std::chrono::milliseconds(900))
      << "one try of a new connection at most, no call waiting a deadline";
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("the connection to the gateway is lost (no answer in time)"),
            std::string::npos)
      << notices[0];
  gateway->freeze(false);
  // After a pause the next write tries again, and reaches the gateway.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_TRUE(link->SendCommand(controller::StopCommand()));
  EXPECT_EQ(controller::RefreshDisplay(*link, 1).status, "Stoppage");
  link->OpenDevice(0, 7);
  ASSERT_TRUE(link->isConnected());
  EXPECT_EQ(controller::RefreshDisplay(*link, 1).status, "Stoppage");
}

// The Find Listeners probe sees the difference between a device that listens
// and a bus where ATN makes every device hold NDAC; a gateway refusing every
// bus command falls back to the serial poll, which such a gateway answers
// with 0 at an empty address: the controller is then taken to be anywhere.
TEST_F(GatewayFaults, TheListenerProbeTellsAnEmptyAddressWhereTheGatewayCan) {
  struct Row {
    bool noBusCommands;
    const char* options;
    bool foundAtEmpty;
  };
  const Row rows[] = {{false, "", false},
                      {true, "", true},
                      {true, "?listener=assume&srq=stb", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.noBusCommands ? "no bus commands " : "") + r.options);
    sim::gateway::GatewayConfig config;
    config.noBusCommands = r.noBusCommands;
    startGateway(config);
    host = RealTimeHost();
    notices.clear();
    makeLink(url(r.options));
    link->OpenDevice(0, 5);
    EXPECT_EQ(link->isConnected(), r.foundAtEmpty);
    if (r.foundAtEmpty) {
      // What the operator sees then: the first refresh finds nobody there.
      EXPECT_EQ(controller::RefreshDisplay(*link, 1).status,
                "GPIB transmission error has occurred.");
    }
    // At the controller's own address a step move ends by SRQ.
    link->OpenDevice(0, 7);
    ASSERT_TRUE(link->isConnected());
    link->SendCommand(controller::AxisSelectionCommand(1));
    link->ClearServiceRequests();
    link->SendCommand(controller::StepDriveCommand(1, {"100", "200", "2000"}, "60", 0));
    link->WaitMotionEnd();
    EXPECT_FALSE(host.pumpLimitReached);
    EXPECT_EQ(controller::GetPosition(*link, 1), 60);
    link->CloseDevice();
  }
}

// A link the gateway refuses names the gateway's reason on the notice line.
TEST_F(GatewayFaults, ARefusedLinkNamesTheGatewaysError) {
  struct Row {
    std::int32_t error;
    const char* words;
  };
  const Row rows[] = {{v::kDeviceLocked, "locked by another link (error 11)"},
                      {v::kOutOfResources, "out of resources (error 9)"},
                      {v::kDeviceNotAccessible, "no such device (error 3)"},
                      {42, "error 42"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.words);
    const std::int32_t error = r.error;
    GarbleServer server(GarbleServer::Script([error](const v::RpcCall& c, int index) {
      v::CreateLinkResp resp{index == 0 ? 0 : error, 1, 0, 1024};
      return GarbleServer::Answer{
          v::MarkRecord(v::EncodeReply(
              v::RpcReply{c.xid, true, v::AcceptStat::kSuccess, resp.encode()})),
          index == 0};
    }));
    notices.clear();
    host = RealTimeHost();
    makeLink("vxi11://127.0.0.1:" + std::to_string(server.port()) + "/gpib0");
    link->OpenDevice(0, 7);
    EXPECT_EQ(host.statusTexts,
              std::vector<std::string>{controller::status_text::kConnectionError});
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("refused a link to 'gpib0,7': " + std::string(r.words)),
              std::string::npos)
        << notices[0];
  }
}

}  // namespace
}  // namespace vxi11test
