// Whole sessions of the real controller link and command set on the "++"
// back end, against the simulated adapter in real time, over a
// pseudo-terminal and over loopback TCP, with both firmware families.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "adapter_rig.h"
#include "controller/command_set.h"
#include "gpib/trace.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"
#include "tests/support/lost_reply.h"
#include "tests/support/trace_text.h"

namespace adapter_test {
namespace {

constexpr char kReceivingError[] = "GPIB receiving error has occurred.";
constexpr char kTransmissionError[] = "GPIB transmission error has occurred.";

using sim::AdapterFamily;

const controller::SpeedTexts kSpeeds{"100", "200", "1000"};
const controller::SpeedTexts kFast{"1000", "10", "20000"};
constexpr int kAxis = 1;
constexpr char kNotFound[] = "The device is not found.";

// Whether `done` becomes true within a couple of seconds (asked every 20 ms).
template <typename Done>
bool settles(Done done) {
  for (int i = 0; i < 100; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

struct Transport {
  bool tcp;
  AdapterFamily family;
};

std::string name(const ::testing::TestParamInfo<Transport>& info) {
  return std::string(info.param.tcp ? "Tcp" : "Pty") +
         (info.param.family == AdapterFamily::kAr488 ? "Ar488" : "Prologix");
}

class AdapterSessionTest : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    RigConfig c;
    c.tcp = GetParam().tcp;
    c.family = GetParam().family;
    rig = std::make_unique<AdapterRig>(c);
    std::string error;
    ASSERT_TRUE(rig->start(error)) << error;
    rig->with([](sim::PlusAdapter& a, auto&) {
      a.keepLines(200);
      return 0;
    });
  }

  bool ar488() const { return GetParam().family == AdapterFamily::kAr488; }
  controller::ControllerLink& link() { return *rig->link; }

  void connect() {
    link().OpenDevice(0, 7);
    ASSERT_TRUE(link().isConnected())
        << (rig->host.statusTexts.empty() ? std::string("no text") : rig->host.statusTexts.back());
    link().SendCommand(controller::AxisSelectionCommand(kAxis));
  }

  std::vector<std::string> keptLines() {
    return rig->with([](sim::PlusAdapter& a, auto&) {
      return std::vector<std::string>(a.keptLines().begin(), a.keptLines().end());
    });
  }
  sim::AdapterCounters counters() {
    return rig->with([](sim::PlusAdapter& a, auto&) { return a.counters(); });
  }
  bool moving() {
    return rig->with([](auto&, sim::VirtualController& c) { return c.moving(0); });
  }

  // Starts a step move as the panel does: the service requests cleared first.
  void startStep(const std::string& pulses) {
    link().ClearServiceRequests();
    link().SendCommand(controller::StepDriveCommand(kAxis, kSpeeds, pulses, 0));
  }

  std::unique_ptr<AdapterRig> rig;
};

TEST_P(AdapterSessionTest, StartsUpWithTheFamilysSequenceAndRefreshes) {
  connect();
  std::vector<std::string> expected = {"++ver"};
  if (!ar488()) expected.insert(expected.end(), {"++ver real", "++savecfg", "++savecfg 0"});
  for (const char* line :
       {"++mode 1", "++auto 0", "++eoi 1", "++eos 3", "++eot_enable 1", "++eot_char 4"}) {
    expected.push_back(line);
  }
  if (ar488()) expected.push_back("++srqauto 0");
  if (ar488()) {
    expected.insert(expected.end(), {"++fndl 7", "++read_tmo_ms 1000"});
  } else {
    // The probe's short limit, then the device's own before its first write.
    expected.insert(expected.end(), {"++read_tmo_ms 100", "++spoll 7", "++read_tmo_ms 1000"});
  }
  expected.insert(expected.end(), {"++addr 7", "data:X1\r\n"});
  // The refresh's answers come after the adapter has taken all before them.
  const controller::DisplayTexts texts = controller::RefreshDisplay(link(), kAxis);
  std::vector<std::string> lines = keptLines();
  ASSERT_GE(lines.size(), expected.size());
  lines.resize(expected.size());
  EXPECT_EQ(lines, expected);

  EXPECT_EQ(texts.position, "0");
  EXPECT_NE(texts.status, kReceivingError);
  EXPECT_NE(texts.status, kTransmissionError);
  const sim::AdapterSettings s = rig->with([](sim::PlusAdapter& a, auto&) { return a.settings(); });
  EXPECT_EQ(s.mode, 1);
  EXPECT_EQ(s.autoRead, 0);
  EXPECT_EQ(s.eos, 3);
  EXPECT_EQ(s.eotEnable, 1);
  EXPECT_EQ(counters().eepromWrites, 0) << "the adapter's EEPROM is left alone";
  EXPECT_TRUE(rig->notices.empty());
}

TEST_P(AdapterSessionTest, AnAddressWithoutADeviceIsNotFoundAndTheBoardStaysOpen) {
  link().OpenDevice(0, 5);
  EXPECT_FALSE(link().isConnected());
  EXPECT_NE(link().iBoard, 0);
  ASSERT_FALSE(rig->host.statusTexts.empty());
  EXPECT_EQ(rig->host.statusTexts.back(), kNotFound);
  if (!ar488()) {
    // Each probing poll is given the adapter's short limit, not the device's.
    std::string limit;
    int polls = 0;
    for (const std::string& line : keptLines()) {
      if (line.rfind("++read_tmo_ms ", 0) == 0) limit = line;
      if (line != "++spoll 5") continue;
      ++polls;
      EXPECT_EQ(limit, "++read_tmo_ms 100");
    }
    EXPECT_EQ(polls, 10);
  }
  // The same board then reaches the device at its address.
  connect();
}

TEST_P(AdapterSessionTest, AStepMoveEndsBySrqAndSerialPoll) {
  connect();
  startStep("100");
  const long pollsBefore = counters().serialPolls;
  link().WaitMotionEnd();
  EXPECT_FALSE(rig->host.bStop);
  EXPECT_FALSE(moving());
  EXPECT_GT(counters().serialPolls, pollsBefore);
  EXPECT_GT(counters().srqQueries, 0);
  const controller::DisplayTexts texts = controller::RefreshDisplay(link(), kAxis);
  EXPECT_EQ(texts.position, "100");
}

TEST_P(AdapterSessionTest, StopDuringTheWaitEndsItAndTheMove) {
  connect();
  startStep("1000000");
  rig->host.onPump(100, [&] {
    link().SendCommand(controller::StopCommand());
    rig->host.bStop = true;
  });
  link().WaitMotionEnd();
  EXPECT_TRUE(rig->host.bStop);
  EXPECT_EQ(rig->host.pumps, 100) << "the wait ends at the test after the pump that stopped";
  // The stop ramps the axis down; it comes to rest well short of the target.
  std::int32_t position = 0;
  EXPECT_TRUE(settles([&] {
    position = std::stoi(controller::RefreshDisplay(link(), kAxis).position);
    return !moving();
  }));
  EXPECT_GT(position, 0);
  EXPECT_LT(position, 1000000);
}

TEST_P(AdapterSessionTest, AnOriginReturnEndsOnTheSensor) {
  connect();
  link().ClearServiceRequests();
  link().SendCommand(controller::SpeedCommand(kAxis, kFast));
  link().SendCommand(controller::OriginTypeCommand(kAxis, 0));
  link().SendCommand(controller::OriginReturnCommand(kAxis));
  link().WaitMotionEnd();
  EXPECT_FALSE(rig->host.bStop);
  controller::RefreshDisplay(link(), kAxis);
  EXPECT_FALSE(moving());
  const std::int64_t stage =
      rig->with([](auto&, sim::VirtualController& c) { return c.stagePosition(0); });
  EXPECT_GE(stage, 0);
  EXPECT_LE(stage, 9);
}

TEST_P(AdapterSessionTest, APositionSettingIsReadBack) {
  connect();
  for (const std::int32_t value : {-12345, 0, 2147483647}) {
    controller::SetPosition(link(), kAxis, value);
    EXPECT_EQ(controller::GetPosition(link(), kAxis), value);
  }
}

// An adapter that sends its bytes slowly: every reply is still read whole,
// the EOI marker after it included, and nothing is left for the next read.
TEST_P(AdapterSessionTest, SlowCharactersAreReadWhole) {
  connect();
  rig->server->setCharDelay(std::chrono::milliseconds(3));
  for (const std::int32_t value : {-2147483647, 42}) {
    controller::SetPosition(link(), kAxis, value);
    const controller::DisplayTexts texts = controller::RefreshDisplay(link(), kAxis);
    EXPECT_EQ(texts.status, "Stoppage");
    EXPECT_EQ(texts.position, std::to_string(value));
  }
}

TEST_P(AdapterSessionTest, ReconnectsAfterCloseAndAfterTheConnectionIsLost) {
  connect();
  link().CloseDevice();
  connect();
  EXPECT_EQ(controller::RefreshDisplay(link(), kAxis).position, "0");
  // The adapter drops the host (TCP) or hangs up (a closed port cannot come
  // back on a pseudo-terminal: only the TCP adapter is plugged in again).
  if (!GetParam().tcp) return;
  rig->server->setFault(sim::AdapterFault::kUnplugged);
  ASSERT_TRUE(settles([&] { return !rig->server->hostConnected(); }));
  const std::string status = controller::RefreshDisplay(link(), kAxis).status;
  EXPECT_TRUE(status == kReceivingError || status == kTransmissionError) << status;
  rig->server->setFault(sim::AdapterFault::kNone);
  connect();
  EXPECT_EQ(controller::RefreshDisplay(link(), kAxis).position, "0");
}

// The adapter goes away during a move: the wait ends, the panel shows the
// reception error, and STOP and Close still run to their end.
TEST_P(AdapterSessionTest, AnAdapterThatDisappearsDuringAMoveEndsTheWait) {
  struct Row {
    const char* name;
    sim::AdapterFault fault;
    std::vector<std::string> statusAfter;  // what the refresh after the wait may show
  };
  const Row rows[] = {
      // The link is lost: the refresh's query is not sent (its new connection
      // finds the adapter silent).
      {"silent", sim::AdapterFault::kSilent, {kReceivingError, kTransmissionError}},
      {"garbled", sim::AdapterFault::kGarbled, {}},
      {"unplugged", sim::AdapterFault::kUnplugged, {kReceivingError, kTransmissionError}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetUp();
    connect();
    startStep("1000000");
    rig->host.onPump(20, [&] { rig->server->setFault(r.fault); });
    link().WaitMotionEnd();
    EXPECT_FALSE(rig->host.bStop) << "the wait ended on the board's error";
    const controller::DisplayTexts texts = controller::RefreshDisplay(link(), kAxis);
    if (!r.statusAfter.empty()) {
      EXPECT_NE(std::find(r.statusAfter.begin(), r.statusAfter.end(), texts.status),
                r.statusAfter.end())
          << texts.status;
    }
    // STOP, then Close.
    link().SendCommand(controller::StopCommand());
    controller::RefreshDisplay(link(), kAxis);
    link().CloseDevice();
    EXPECT_EQ(link().iBoard, 0);
    EXPECT_EQ(link().iDevice, 0);
  }
}

// A session of the link on `driver`, as the bus monitor writes it: the calls
// alone (whatever a line carries before or after them), and a run of equal
// SRQ tests as one, since how many passes a wait makes is a matter of time.
std::vector<std::string> tracedSession(gpib::Driver& driver) {
  std::ostringstream out;
  gpib::TracingDriver traced(driver, out);
  RealTimeHost host;
  controller::ControllerLink link(traced, host);
  link.OpenDevice(0, 7);
  link.SendCommand(controller::AxisSelectionCommand(kAxis));
  controller::RefreshDisplay(link, kAxis);
  link.ClearServiceRequests();
  link.SendCommand(controller::StepDriveCommand(kAxis, kSpeeds, "100", 0));
  link.WaitMotionEnd();
  controller::RefreshDisplay(link, kAxis);
  controller::SetPosition(link, kAxis, -5);
  controller::GetPosition(link, kAxis);
  link.CloseDevice();

  static const std::regex kCall("ib[a-z]+\\(.*");
  std::vector<std::string> calls;
  for (const std::string& line : t55test::TraceLines(out.str())) {
    std::smatch m;
    if (!std::regex_search(line, m, kCall)) continue;
    const std::string call = m.str();
    if (!calls.empty() && call == calls.back() && call.rfind("ibwait(", 0) == 0) continue;
    calls.push_back(call);
  }
  return calls;
}

// The program on the adapter does on the bus exactly what it does with
// --simulate: the same calls with the same arguments, bytes and status.
// A "++read" line lost on its way leaves the controller holding its reply:
// the link clears the device ("++clr") before the next query, and no reading
// is ever another query's.
TEST_P(AdapterSessionTest, ALostReplyLeavesNoReadingLate) {
  connect();
  t55test::ExpectEachReplyReadByItsQuery(link(), [this] {
    rig->with([](sim::PlusAdapter& a, auto&) {
      a.loseReads(1);
      return 0;
    });
  });
  const std::vector<std::string> lines = keptLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "++clr"), lines.end());
}

TEST_P(AdapterSessionTest, TracesCallForCallAsTheSimulatedBus) {
  timing::SteadyClock clock;
  sim::SimulatedBus bus(clock);
  bus.attachDevice(0, 7, std::make_shared<sim::VirtualController>(clock));
  const std::vector<std::string> simulated = tracedSession(bus);
  ASSERT_GT(simulated.size(), 20u);
  EXPECT_EQ(tracedSession(*rig->driver), simulated);
}

INSTANTIATE_TEST_SUITE_P(BothTransports, AdapterSessionTest,
                         ::testing::Values(Transport{false, AdapterFamily::kPrologix},
                                           Transport{false, AdapterFamily::kAr488},
                                           Transport{true, AdapterFamily::kPrologix},
                                           Transport{true, AdapterFamily::kAr488}),
                         name);

// Opening the port resets an AR488 board; the host waits the reset out. The
// simulated board starts its reset only when the server sees the port opened,
// so the wait that outlasts it leaves a wide margin.
TEST(AdapterResetTest, TheHostWaitsOutTheBoardsReset) {
  struct Row {
    long resetMs;
    bool found;
  };
  for (const Row& r : {Row{0, false}, Row{1000, true}}) {
    SCOPED_TRACE("reset_ms=" + std::to_string(r.resetMs));
    RigConfig c;
    c.family = AdapterFamily::kAr488;
    c.resetDelay = std::chrono::milliseconds(250);
    AdapterRig rig(c);
    rig.resetMs = r.resetMs;
    std::string error;
    ASSERT_TRUE(rig.start(error)) << error;
    rig.link->OpenDevice(0, 7);
    EXPECT_EQ(rig.link->isConnected(), r.found);
    EXPECT_EQ(rig.notices.size(), r.found ? 0u : 1u);
    if (!r.found) {
      EXPECT_EQ(rig.host.statusTexts.back(), "GPIB board is not found.");
      EXPECT_NE(rig.notices[0].find("does not answer \"++ver\""), std::string::npos);
    }
  }
}

TEST(AdapterPortTest, APortThatCannotBeOpenedIsNamedWithItsReason) {
  struct Row {
    std::string url;
    std::string reason;
  };
  // A loopback port nobody listens on: bound, then closed.
  timing::SteadyClock clock;
  sim::AdapterServerConfig c;
  c.tcp = true;
  int freePort = 0;
  {
    sim::AdapterServer probe(clock, c);
    std::string error;
    ASSERT_TRUE(probe.start(error)) << error;
    freePort = probe.port();
  }
  const Row rows[] = {
      {"prologix:/nonexistent/ttyUSB9?reset_ms=0",
       "cannot open /nonexistent/ttyUSB9: No such file"},
      {"prologix:/dev/null?reset_ms=0", "/dev/null is not a serial port"},
      {"prologix+tcp://127.0.0.1:" + std::to_string(freePort),
       "cannot connect to 127.0.0.1:" + std::to_string(freePort)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    std::vector<std::string> notices;
    std::unique_ptr<gpib::Driver> driver =
        gpib::MakeBusDriver({r.url}, [&](const std::string& line) { notices.push_back(line); });
    RealTimeHost host;
    controller::ControllerLink link(*driver, host);
    link.OpenDevice(0, 7);
    EXPECT_EQ(link.iBoard, 0);
    ASSERT_EQ(host.statusTexts.size(), 1u);
    EXPECT_EQ(host.statusTexts[0], "GPIB board is not found.");
    ASSERT_EQ(notices.size(), 1u) << "one line per failed open";
    EXPECT_EQ(notices[0].rfind(r.url + ": " + r.reason, 0), 0u) << notices[0];
  }
}

}  // namespace
}  // namespace adapter_test
