// The panel's sessions through the real link over the gateway back end and
// the simulated gateway: start-up, step and origin moves ended by SRQ in each
// SRQ mode, STOP during the wait, a position setting, reconnection, the SRQ
// cache, secondary addresses, the port mapper, split writes, large reads, and
// gateways that cannot be reached.
#include <algorithm>
#include <thread>

#include "gateway_rig.h"
#include "gpib/stream/tcp_socket.h"
#include "gpib/vxi11/messages.h"
#include "gpib/vxi11/rpc_client.h"
#include "timing/clock.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"

namespace vxi11test {
namespace {

using gpib::vxi11::ListenerMode;
using gpib::vxi11::SrqMode;
namespace v = gpib::vxi11;

bool has(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

class GatewaySession : public GatewayRig {};

TEST_F(GatewaySession, StartUpLinksProbesAndRefreshes) {
  startGateway();
  gateway->startRecord();
  connect();
  // Interface link, device link, then the listener probe as Find Listeners
  // does it: UNL and the listen address sent, ATN released, NDAC read.
  const std::vector<std::uint32_t> expected = {v::kCreateLink,  v::kCreateLink,  v::kDeviceDocmd,
                                               v::kDeviceDocmd, v::kDeviceDocmd, v::kDeviceWrite};
  const std::vector<sim::gateway::Served> startUp = gateway->takeRecord();
  EXPECT_EQ(procedures(startUp), expected);
  ASSERT_EQ(startUp.size(), expected.size());
  EXPECT_EQ(startUp[2].flags, v::kDocmdSendCommand);
  EXPECT_EQ(startUp[3].flags, v::kDocmdAtnControl);
  EXPECT_EQ(startUp[4].flags, v::kDocmdBusStatus);
  EXPECT_TRUE(host.statusTexts.empty());
  EXPECT_TRUE(has(traceLines(), "listen=1"));
  const controller::DisplayTexts texts = controller::RefreshDisplay(*link, 1);
  EXPECT_EQ(texts.status, "Stoppage");
  EXPECT_EQ(texts.position, "0");
  // The refresh's reads: the 4-byte status ended by END, the text by LF.
  const auto record = gateway->takeRecord();
  ASSERT_EQ(record.size(), 4u);
  EXPECT_EQ(record[1].reason & (v::kReasonEnd | v::kReasonRequestCount),
            v::kReasonEnd | v::kReasonRequestCount);
  EXPECT_EQ(record[3].reason, v::kReasonTermChar);
  EXPECT_EQ(record[3].flags & v::kFlagTermCharSet, v::kFlagTermCharSet);
  EXPECT_EQ(record[2].flags & v::kFlagEnd, v::kFlagEnd);
  EXPECT_TRUE(notices.empty());
}

// The same session on the in-memory bus and through the gateway gives the
// same trace, call for call: connect, refresh, set the position, an address
// the bus does not have, one where nothing answers, close.
TEST_F(GatewaySession, TheTraceMatchesTheInMemoryBusCallForCall) {
  const auto session = [](controller::ControllerLink& l) {
    l.OpenDevice(0, 7);
    l.SendCommand(controller::AxisSelectionCommand(1));
    controller::RefreshDisplay(l, 1);
    controller::SetPosition(l, 1, -4711);
    controller::RefreshDisplay(l, 1);
    l.OpenDevice(0, 31);
    l.OpenDevice(0, 5);
    l.CloseDevice();
  };
  timing::SteadyClock clock;
  sim::SimulatedBus bus(clock);
  bus.attachDevice(0, 7, std::make_shared<sim::VirtualController>(clock));
  std::ostringstream expected;
  gpib::TracingDriver memoryMonitor(bus, expected);
  RealTimeHost memoryHost;
  controller::ControllerLink memoryLink(memoryMonitor, memoryHost);
  session(memoryLink);

  startGateway();
  makeLink(url());
  session(*link);
  EXPECT_NE(expected.str().find("\"-4711\\r\\n\""), std::string::npos) << expected.str();
  EXPECT_EQ(trace.str(), expected.str());
  EXPECT_EQ(host.statusTexts, memoryHost.statusTexts);
}

// In every mode and fallback: a step ends by SRQ, a second one after it, and
// STOP ends a long one.
TEST_F(GatewaySession, AStepMoveEndsBySrqInEveryModeAndFallback) {
  struct Row {
    const char* options;
    bool docmd;
    bool interrupts;
    bool busCommands;   // device_docmd answered, not refused with error 8
    bool connectsBack;  // the interrupt channel's connection arrives
    SrqMode srq;
    ListenerMode listener;
  };
  const Row rows[] = {
      {"", true, true, true, true, SrqMode::kDocmd, ListenerMode::kDocmd},
      {"?srq=intr", true, true, true, true, SrqMode::kInterrupt, ListenerMode::kDocmd},
      {"?srq=stb&listener=stb", true, true, true, true, SrqMode::kStatusByte,
       ListenerMode::kStatusByte},
      {"?listener=assume&srq_ms=0", true, true, true, true, SrqMode::kDocmd, ListenerMode::kAssume},
      {"", false, true, true, true, SrqMode::kInterrupt, ListenerMode::kStatusByte},
      {"", false, false, true, true, SrqMode::kStatusByte, ListenerMode::kStatusByte},
      {"?srq=intr", true, false, true, true, SrqMode::kStatusByte, ListenerMode::kDocmd},
      {"", true, true, false, true, SrqMode::kInterrupt, ListenerMode::kStatusByte},
      {"", true, true, true, false, SrqMode::kDocmd, ListenerMode::kDocmd},
      {"", true, true, false, false, SrqMode::kStatusByte, ListenerMode::kStatusByte},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.options) + (r.docmd ? " docmd" : " no docmd") +
                 (r.interrupts ? " intr" : " no intr") + (r.busCommands ? "" : " refused") +
                 (r.connectsBack ? "" : " blocked"));
    sim::gateway::GatewayConfig config;
    config.offersDocmd = r.docmd;
    config.offersInterrupts = r.interrupts;
    config.noBusCommands = !r.busCommands;
    config.interruptsBlocked = !r.connectsBack;
    startGateway(config);
    trace.str("");
    host = RealTimeHost();
    connect(r.options);
    stepAndWait("150");
    EXPECT_FALSE(host.pumpLimitReached) << "the wait did not end by SRQ";
    EXPECT_FALSE(moving());
    EXPECT_TRUE(has(traceLines(), "spr=0x40")) << trace.str();
    EXPECT_EQ(controller::GetPosition(*link, 1), 150);
    EXPECT_EQ(driver->srqMode(), r.srq);
    EXPECT_EQ(driver->listenerMode(), r.listener);
    EXPECT_EQ(host.closeEnabled, (std::vector<bool>{false, true}));
    link->CloseDevice();
    // The second move's wait clears the first one's request first.
    host = RealTimeHost();
    link->OpenDevice(0, 7);
    ASSERT_TRUE(link->isConnected());
    stepAndWait("50", 1);
    EXPECT_FALSE(host.pumpLimitReached);
    EXPECT_EQ(controller::GetPosition(*link, 1), 100);
    // STOP during a long move's wait ends the wait and the move.
    host = RealTimeHost();
    host.onPump(60, [this] {
      link->SendCommand(controller::StopCommand());
      host.bStop = true;
    });
    stepAndWait("1000000");
    EXPECT_EQ(host.pumps, 60);
    for (int i = 0; i < 50 && moving(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(moving()) << "the stop ramped the axis down";
    const std::int32_t stopped = controller::GetPosition(*link, 1);
    EXPECT_GT(stopped, 100);
    EXPECT_LT(stopped, 1000100);
    link->CloseDevice();
  }
}

// SRQ never goes silent: an interrupt channel that closes, or cannot be
// made, gives way to the serial poll, and the notice says so once.
TEST_F(GatewaySession, AnInterruptChannelThatClosesGivesWayToTheSerialPoll) {
  enum class Channel { kCloses, kNotOffered, kNeverConnects };
  for (const Channel channel : {Channel::kCloses, Channel::kNotOffered, Channel::kNeverConnects}) {
    const bool offered = channel == Channel::kCloses;
    SCOPED_TRACE(static_cast<int>(channel));
    sim::gateway::GatewayConfig config;
    config.offersInterrupts = channel != Channel::kNotOffered;
    config.interruptsBlocked = channel == Channel::kNeverConnects;
    startGateway(config);
    notices.clear();
    host = RealTimeHost();
    connect("?srq=intr");
    if (offered) {
      EXPECT_EQ(driver->srqMode(), SrqMode::kInterrupt);
      gateway->closeInterruptChannel();
    }
    for (const char* pulses : {"40", "30"}) {
      host = RealTimeHost();
      stepAndWait(pulses);
      EXPECT_FALSE(host.pumpLimitReached) << "the wait did not end by SRQ";
      EXPECT_FALSE(moving());
    }
    EXPECT_EQ(controller::GetPosition(*link, 1), 70);
    EXPECT_EQ(driver->srqMode(), SrqMode::kStatusByte);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("SRQ is tested by serial poll"), std::string::npos) << notices[0];
    link->CloseDevice();
  }
}

TEST_F(GatewaySession, StopDuringTheWaitEndsItBeforeAnotherSrqTest) {
  startGateway();
  connect();
  host.onPump(60, [this] {
    link->SendCommand(controller::StopCommand());
    host.bStop = true;
  });
  stepAndWait("1000000");
  EXPECT_EQ(host.pumps, 60);
  const std::vector<std::string> lines = traceLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("\"E\\r\\n\""), std::string::npos) << lines.back();
  EXPECT_TRUE(stopsWithin(std::chrono::seconds(10)));
  const std::int32_t stopped = controller::GetPosition(*link, 1);
  EXPECT_GT(stopped, 0);
  EXPECT_LT(stopped, 1000000);
}

TEST_F(GatewaySession, AnOriginReturnEndsBySrq) {
  startGateway();
  connect();
  stepAndWait("300");
  host = RealTimeHost();
  link->ClearServiceRequests();
  link->SendCommand(controller::OriginTypeCommand(1, 0));
  link->SendCommand(controller::OriginReturnCommand(1));
  link->WaitMotionEnd();
  EXPECT_FALSE(host.pumpLimitReached);
  EXPECT_FALSE(moving());
  EXPECT_EQ(controller::UpdateStatus(*link, 1).find("error"), std::string::npos);
}

TEST_F(GatewaySession, APositionSettingIsReadBack) {
  startGateway();
  connect();
  for (std::int32_t value : {-9999999, 0, 4711, 9999999}) {
    controller::SetPosition(*link, 1, value);
    EXPECT_EQ(controller::GetPosition(*link, 1), value);
  }
}

// A write after the gateway dropped the connection makes a new one with the
// same links, so the stop command reaches the controller; the calls before
// it fail at once; choosing the board again connects anew as well.
TEST_F(GatewaySession, AfterTheGatewayDroppedTheNextWriteReconnects) {
  startGateway();
  for (const char* options : {"", "?srq=intr", "?srq=stb"}) {
    SCOPED_TRACE(options);
    host = RealTimeHost();
    connect(options);
    link->SendCommand(controller::StepDriveCommand(1, {"100", "200", "2000"}, "1000000", 0));
    gateway->dropConnections();
    // The gateway's close reaches this end of the connection through the
    // kernel, which may take a moment on a loaded machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A wait on a gateway that is gone ends at its first SRQ test, whichever
    // way it tests.
    link->WaitMotionEnd();
    EXPECT_EQ(host.pumps, 1);
    std::uint16_t words[2] = {};
    EXPECT_FALSE(link->ReceiveBinary(words, 4));
    EXPECT_TRUE(moving());
    EXPECT_TRUE(link->SendCommand(controller::StopCommand()));
    EXPECT_TRUE(stopsWithin(std::chrono::seconds(10)));
    EXPECT_EQ(controller::RefreshDisplay(*link, 1).status, "Stoppage");
    link->OpenDevice(0, 7);
    ASSERT_TRUE(link->isConnected());
    EXPECT_EQ(controller::RefreshDisplay(*link, 1).status, "Stoppage");
    link->CloseDevice();
  }
}

// An SRQ test that found none answers from that result for srq_ms; a serial
// poll ends it, so that a request raised after the poll is seen at once.
TEST_F(GatewaySession, ASerialPollEndsTheCachedAnswerOfNoSrq) {
  struct Row {
    const char* options;
    std::uint32_t test;  // the call an SRQ test makes
  };
  const Row rows[] = {{"?srq=docmd&srq_ms=1000", v::kDeviceDocmd},
                      {"?srq=stb&listener=stb&srq_ms=1000", v::kDeviceReadStb}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.options);
    startGateway();
    connect(r.options);
    EXPECT_EQ(monitor->ibwait(0, 0), gpib::kCmpl);
    gateway->startRecord();
    EXPECT_EQ(monitor->ibwait(0, 0), gpib::kCmpl);
    EXPECT_TRUE(gateway->takeRecord().empty()) << "the cached answer";
    char spr = 0x11;
    EXPECT_EQ(monitor->ibrsp(link->iDevice, &spr), gpib::kCmpl);
    EXPECT_EQ(spr, 0);
    EXPECT_EQ(monitor->ibwait(0, 0), gpib::kCmpl);
    EXPECT_EQ(procedures(gateway->takeRecord()),
              (std::vector<std::uint32_t>{v::kDeviceReadStb, r.test}));
    link->CloseDevice();
  }
}

// A secondary address (0x60-0x7E in the call set) goes into the device name
// as 0-30; anything else is refused before the gateway is asked.
TEST_F(GatewaySession, SecondaryAddressesGoToTheGatewayCountedFromZero) {
  startGateway();
  makeLink(url());
  ASSERT_GT(monitor->ibfind("GPIB0"), 0);
  for (const int sad : {0, 0x60, 0x6F, 0x7E, 0x5F, 0x7F, 1}) {
    SCOPED_TRACE(sad);
    const bool valid = sad == 0 || (sad >= 0x60 && sad <= 0x7E);
    gateway->startRecord();
    const int ud = monitor->ibdev(0, 7, sad, gpib::kT1s, 1, 0);
    EXPECT_EQ(ud > 0, valid);
    EXPECT_EQ(gpib::HasError(monitor->ibsta()), !valid);
    const std::vector<sim::gateway::Served> record = gateway->takeRecord();
    ASSERT_EQ(record.size(), valid ? 1u : 0u);
    if (valid) {
      EXPECT_EQ(record[0].error, 0);
      monitor->ibonl(ud, 0);
    }
  }
}

TEST_F(GatewaySession, ThePortMapperNamesTheCoreChannel) {
  startGateway();
  makeLink("vxi11://127.0.0.1/gpib0?portmapper=" + std::to_string(gateway->mapperPort()));
  link->OpenDevice(0, 7);
  EXPECT_TRUE(link->isConnected()) << notices.size();
}

// Both ports answer the null procedure, as RPC clients and tools ping with it.
TEST_F(GatewaySession, BothPortsAnswerTheNullProcedure) {
  startGateway();
  struct Row {
    std::uint16_t port;
    std::uint32_t program;
    std::uint32_t version;
  };
  const Row rows[] = {{gateway->port(), v::kCoreProgram, v::kCoreVersion},
                      {gateway->mapperPort(), v::kPortMapperProgram, v::kPortMapperVersion}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.port);
    v::RpcClient client;
    std::string error;
    const auto deadline = gpib::Clock::now() + std::chrono::seconds(2);
    ASSERT_TRUE(client.connect("127.0.0.1", r.port, deadline, error)) << error;
    const v::RpcClient::Result result =
        client.call(r.program, r.version, v::kNullProcedure, {}, deadline);
    EXPECT_EQ(result.outcome, v::RpcClient::Outcome::kOk);
    EXPECT_EQ(result.results, "");
  }
}

// The gateway's interface goes by the name it is given (hpib on some); the
// panel links to it by that name, and to no other.
TEST_F(GatewaySession, TheInterfaceIsLinkedByTheGatewaysOwnName) {
  sim::gateway::GatewayConfig config;
  config.interfaceName = "hpib";
  startGateway(config);
  const std::string base = "vxi11://127.0.0.1:" + std::to_string(gateway->port());
  makeLink(base + "/hpib");
  link->OpenDevice(0, 7);
  EXPECT_TRUE(link->isConnected()) << (notices.empty() ? "" : notices[0]);
  link->CloseDevice();
  makeLink(base + "/gpib0");
  link->OpenDevice(0, 7);
  EXPECT_FALSE(link->isConnected());
  ASSERT_FALSE(notices.empty());
  EXPECT_NE(notices.back().find("refused a link to 'gpib0': no such device"), std::string::npos)
      << notices.back();
}

TEST_F(GatewaySession, WritesAreSplitAtTheLinksMaximumWithEndOnTheLastPiece) {
  sim::gateway::GatewayConfig config;
  config.maxRecvSize = 8;
  startGateway(config);
  connect();
  gateway->inspect([](sim::VirtualController& c, sim::SimulatedBus&) { c.recordReceivedLines(); });
  gateway->startRecord();
  const std::string line = controller::StepDriveCommand(1, {"100", "200", "2000"}, "150", 0);
  ASSERT_TRUE(link->SendCommand(line));
  const auto record = gateway->takeRecord();
  const std::size_t total = line.size() + 2;
  ASSERT_EQ(record.size(), (total + 7) / 8);
  for (std::size_t i = 0; i < record.size(); ++i) {
    EXPECT_EQ(record[i].procedure, v::kDeviceWrite);
    EXPECT_EQ((record[i].flags & v::kFlagEnd) != 0, i + 1 == record.size()) << i;
  }
  gateway->inspect([&](sim::VirtualController& c, sim::SimulatedBus&) {
    ASSERT_FALSE(c.receivedLines().empty());
    EXPECT_EQ(c.receivedLines().back(), line);
  });
}

TEST_F(GatewaySession, AReadOfAnyCountAsksForNoMoreThanAReplyMayCarry) {
  startGateway();
  connect();
  ASSERT_TRUE(link->SendCommand(controller::PositionQuery(1)));
  gateway->startRecord();
  std::string buffer(4 * v::kMaxData, ' ');
  const int status = monitor->ibrd(link->iDevice, buffer.data(), static_cast<long>(buffer.size()));
  EXPECT_FALSE(gpib::HasError(status));
  EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(monitor->ibcnt())), "0\r\n");
  const auto record = gateway->takeRecord();
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0].procedure, v::kDeviceRead);
  EXPECT_EQ(record[0].size, v::kMaxData);
  EXPECT_TRUE(link->isConnected());
}

TEST_F(GatewaySession, AGatewayThatCannotBeReachedIsAMissingBoardWithOneNotice) {
  startGateway();
  // A port nothing listens on: one that was free a moment ago.
  std::string error;
  std::uint16_t closedPort = 0;
  {
    gpib::TcpSocket s = gpib::TcpSocket::Listen("127.0.0.1", 0, error);
    closedPort = s.localAddress().port;
  }
  const std::string closed = std::to_string(closedPort);
  struct Row {
    std::string url;
    const char* reason;
  };
  const Row rows[] = {
      {"vxi11://127.0.0.1:" + closed + "/gpib0", "cannot connect to 127.0.0.1:"},
      {"vxi11://127.0.0.1/gpib0?portmapper=" + closed, "port mapper: cannot connect"},
      // The core channel's port mapper asked for the core channel by the wrong port.
      {"vxi11://127.0.0.1/gpib0?portmapper=" + std::to_string(gateway->port()),
       "did not answer GETPORT"},
      {"vxi11://127.0.0.1:" + std::to_string(gateway->port()) + "/gpib1",
       "refused a link to 'gpib1': no such device (error 3)"},
      {"vxi11://no-such-host.invalid/gpib0", "cannot resolve"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    notices.clear();
    host = RealTimeHost();
    makeLink(r.url);
    // The start-up opens twice (board, then address); the reason is told once.
    link->OpenDevice(0, 7);
    link->OpenDevice(0, 7);
    EXPECT_EQ(host.statusTexts, (std::vector<std::string>(2, "GPIB board is not found.")));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rfind(r.url + ": ", 0), 0u) << notices[0];
    EXPECT_NE(notices[0].find(r.reason), std::string::npos) << notices[0];
    EXPECT_EQ(notices[0].find('\n'), std::string::npos);
  }
}

TEST(GatewayUrlTest, FormsAndRefusals) {
  struct Row {
    const char* url;
    const char* reason;  // empty: accepted
  };
  const Row rows[] = {
      {"vxi11://10.0.0.5/gpib0", ""},
      {"vxi11://gw.lab:1024/hpib?srq=intr&listener=assume&srq_ms=0", ""},
      {"VXI11://[::1]/gpib1?portmapper=4111", ""},
      {"vxi11:/gpib0", "no gateway"},
      {"vxi11://10.0.0.5", "no interface name"},
      {"vxi11://10.0.0.5/", "no interface name"},
      {"vxi11://10.0.0.5/gpib0/x", "no interface name"},
      {"vxi11://10.0.0.5/gpib0,7", "no interface name"},
      {"vxi11://10.0.0.5/gpib0?srq=poll", "option srq=poll is not one of docmd|intr|stb"},
      {"vxi11://10.0.0.5/gpib0?listener=ndac", "is not one of docmd|stb|assume"},
      {"vxi11://10.0.0.5/gpib0?srq_ms=-1", "srq_ms=-1 is not a whole number from 0 to 1000"},
      {"vxi11://10.0.0.5/gpib0?portmapper=0", "portmapper=0"},
      {"vxi11://10.0.0.5/gpib0?baud=9600", "unknown option 'baud'"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    const std::string reason = gpib::CheckBusUrl(r.url);
    if (*r.reason == '\0') {
      EXPECT_EQ(reason, "");
    } else {
      EXPECT_NE(reason.find(r.reason), std::string::npos) << reason;
    }
  }
}

}  // namespace
}  // namespace vxi11test
