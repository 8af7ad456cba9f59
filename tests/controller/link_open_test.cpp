#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "listen_error_driver.h"

namespace controller {
namespace {

using Calls = std::vector<std::string>;
using Call = sim::SimulatedBus::Call;

const std::string kFind0 = "ibfind(\"GPIB0\") = B";
const std::string kConfig = "ibconfig(B, 7, 0)";
const std::string kDev7 = "ibdev(0, 7, 0, 11, 1, 0x140A) = D";
const std::string kProbe7Silent = "ibln(D, 7, 0) listen=0";
const std::string kProbe7 = "ibln(D, 7, 0) listen=1";
const std::string kPause = "# pause 20 ms";

Calls repeated(const Calls& group, int times) {
  Calls all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), group.begin(), group.end());
  return all;
}

Calls join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct OpenCase {
  const char* name;
  std::int16_t board;
  std::int16_t address;
  std::function<void(BusFixture&)> arrange;
  Calls calls;
  std::vector<std::string> statusTexts;
  bool boardOpen;
  bool deviceOpen;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenDeviceTest : public BusFixture, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenDeviceTest, CallsTextAndDescriptors) {
  const OpenCase& c = GetParam();
  if (c.arrange) c.arrange(*this);

  link.OpenDevice(c.board, c.address);

  EXPECT_EQ(takeCalls(), c.calls);
  EXPECT_EQ(host.statusTexts, c.statusTexts);
  EXPECT_EQ(link.iBoard != 0, c.boardOpen);
  EXPECT_EQ(link.iDevice != 0, c.deviceOpen);
  EXPECT_EQ(link.isConnected(), c.deviceOpen);
  for (const auto& pause : host.pauses) EXPECT_EQ(pause.count(), 20);
  // The link never runs window events while it connects.
  EXPECT_TRUE(host.pumpWaits.empty());

  // What is left open is exactly what the link holds.
  std::vector<int> held;
  if (link.iBoard != 0) held.push_back(link.iBoard);
  if (link.iDevice != 0) held.push_back(link.iDevice);
  std::vector<int> open = bus.openDescriptors();
  std::sort(open.begin(), open.end());
  std::sort(held.begin(), held.end());
  EXPECT_EQ(open, held);
}

void silenceUntilPause(BusFixture& f, int pause) {
  f.bus.setDeviceSilent(0, BusFixture::kControllerAddress, true);
  f.host.onPause(pause, [&f] { f.bus.setDeviceSilent(0, BusFixture::kControllerAddress, false); });
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, OpenDeviceTest,
    ::testing::Values(
        OpenCase{"AnswersTheFirstProbe",
                 0,
                 7,
                 nullptr,
                 {kFind0, kConfig, kDev7, kProbe7},
                 {},
                 true,
                 true},
        OpenCase{"AnswersTheThirdProbe",
                 0,
                 7,
                 [](BusFixture& f) { silenceUntilPause(f, 2); },
                 join({{kFind0, kConfig, kDev7}, repeated({kProbe7Silent, kPause}, 2), {kProbe7}}),
                 {},
                 true,
                 true},
        OpenCase{"AnswersTheTenthProbe",
                 0,
                 7,
                 [](BusFixture& f) { silenceUntilPause(f, 9); },
                 join({{kFind0, kConfig, kDev7}, repeated({kProbe7Silent, kPause}, 9), {kProbe7}}),
                 {},
                 true,
                 true},
        OpenCase{"NeverAnswers",
                 0,
                 7,
                 [](BusFixture& f) { f.bus.setDeviceSilent(0, BusFixture::kControllerAddress); },
                 join({{kFind0, kConfig, kDev7},
                       repeated({kProbe7Silent, kPause}, 10),
                       {"ibonl(D, 0)"}}),
                 {"The device is not found."},
                 true,
                 false},
        OpenCase{"NothingAtTheAddress",
                 0,
                 9,
                 nullptr,
                 join({{kFind0, kConfig, "ibdev(0, 9, 0, 11, 1, 0x140A) = D"},
                       repeated({"ibln(D, 9, 0) listen=0", kPause}, 10),
                       {"ibonl(D, 0)"}}),
                 {"The device is not found."},
                 true,
                 false},
        // An ERR does not end the probe; only the listen flag does.
        OpenCase{"ErrOnEveryProbe",
                 0,
                 7,
                 [](BusFixture& f) { f.bus.failEveryCall(Call::kIbln); },
                 join({{kFind0, kConfig, kDev7},
                       repeated({kProbe7Silent + " ERR", kPause}, 10),
                       {"ibonl(D, 0)"}}),
                 {"The device is not found."},
                 true,
                 false},
        OpenCase{"ErrOnTheFirstTwoProbes",
                 0,
                 7,
                 [](BusFixture& f) {
                   f.bus.failNextCall(Call::kIbln);
                   f.bus.failNextCall(Call::kIbln);
                 },
                 join({{kFind0, kConfig, kDev7},
                       repeated({kProbe7Silent + " ERR", kPause}, 2),
                       {kProbe7}}),
                 {},
                 true,
                 true},
        OpenCase{"BoardMissing",
                 3,
                 7,
                 nullptr,
                 {"ibfind(\"GPIB3\") = -1 ERR"},
                 {"GPIB board is not found."},
                 false,
                 false},
        OpenCase{"AddressRefused",
                 0,
                 31,
                 nullptr,
                 {kFind0, kConfig, "ibdev(0, 31, 0, 11, 1, 0x140A) = -1 ERR"},
                 {"GPIB connection error"},
                 true,
                 false},
        OpenCase{"DeviceOpenFails",
                 0,
                 7,
                 [](BusFixture& f) { f.bus.failNextCall(Call::kIbdev); },
                 {kFind0, kConfig, "ibdev(0, 7, 0, 11, 1, 0x140A) = -1 ERR"},
                 {"GPIB connection error"},
                 true,
                 false},
        // ibdev is given the board index, not the board descriptor.
        OpenCase{"SecondBoard",
                 2,
                 7,
                 [](BusFixture& f) {
                   f.bus.setBoardFitted(2, true);
                   f.bus.attachDevice(2, 7, std::make_shared<sim::StubDevice>());
                 },
                 {"ibfind(\"GPIB2\") = B", kConfig, "ibdev(2, 7, 0, 11, 1, 0x140A) = D", kProbe7},
                 {},
                 true,
                 true}),
    [](const ::testing::TestParamInfo<OpenCase>& p) { return std::string(p.param.name); });

class LinkOpenTest : public BusFixture {};

struct ReconnectCase {
  const char* name;
  std::int16_t firstBoard;
  std::int16_t firstAddress;
  Calls firstCalls;  // of the second OpenDevice, before its ibfind
};

TEST_F(LinkOpenTest, ReconnectionTakesWhatIsOpenOfflineFirst) {
  const ReconnectCase cases[] = {
      {"after a connection", 0, 7, {"ibonl(D, 0)", "ibonl(B, 0)"}},
      {"after a failed probe", 0, 9, {"ibonl(B, 0)"}},
      {"after a refused address", 0, 31, {"ibonl(B, 0)"}},
      {"after a missing board", 3, 7, {}},
  };
  for (const ReconnectCase& c : cases) {
    SCOPED_TRACE(c.name);
    link.CloseDevice();
    link.OpenDevice(c.firstBoard, c.firstAddress);
    takeCalls();

    link.OpenDevice(0, kControllerAddress);

    const Calls calls = takeCalls();
    Calls expected = c.firstCalls;
    expected.insert(expected.end(), {kFind0, kConfig, kDev7, kProbe7});
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(link.isConnected());
    EXPECT_EQ(bus.openDescriptors().size(), 2u);
  }
}

TEST_F(LinkOpenTest, ErrAfterTheProbeThatHeardAListenerIsNoConnection) {
  ListenErrorDriver failingProbe(monitor);
  ControllerLink probed(failingProbe, host);

  probed.OpenDevice(0, kControllerAddress);

  EXPECT_EQ(takeCalls(), (Calls{kFind0, kConfig, kDev7, kProbe7, "ibonl(D, 0)"}));
  EXPECT_EQ(host.statusTexts, (std::vector<std::string>{"The device is not found."}));
  EXPECT_NE(probed.iBoard, 0);
  EXPECT_EQ(probed.iDevice, 0);
}

TEST_F(LinkOpenTest, CloseTakesTheDeviceThenTheBoardOffline) {
  connect();
  link.CloseDevice();
  EXPECT_EQ(takeCalls(), (Calls{"ibonl(D, 0)", "ibonl(B, 0)"}));
  EXPECT_EQ(link.iBoard, 0);
  EXPECT_EQ(link.iDevice, 0);
  EXPECT_TRUE(bus.openDescriptors().empty());

  // Closed already: nothing to take offline.
  link.CloseDevice();
  EXPECT_TRUE(takeCalls().empty());
}

}  // namespace
}  // namespace controller
