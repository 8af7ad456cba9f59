// The real link with the URL's defaults against the simulated adapter playing
// each firmware met in the field, over a pseudo-terminal and over loopback
// TCP: it starts at once, finds the controller with what the firmware has,
// waits for a step move by SRQ and serial poll, stops a long one, and never
// writes the adapter's EEPROM.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "adapter_rig.h"
#include "controller/command_set.h"
#include "sim/virtual_controller.h"

namespace adapter_test {
namespace {

const controller::SpeedTexts kSpeeds{"100", "200", "1000"};
constexpr int kAxis = 1;

struct Firmware {
  const char* name;      // the test's name
  const char* firmware;  // as --firmware takes it
  const char* verstr;    // AR488's "++id verstr"; empty: its own line
  bool ar488;
  bool fndl;        // the listener probe is "++fndl"
  bool plainSpoll;  // polls are the plain "++spoll" after "++addr"
};

// Each feature the driver gates on by release is met at its first release
// and at the one before it: "++ver real" (0.49.14; before it the version
// line cannot be renamed), "++spoll N" (0.51.14) and "++fndl" (0.52.15).
const Firmware kFirmware[] = {
    {"Ar488_0_49_13", "0.49.13", "", true, false, true},
    {"Ar488_0_49_14", "0.49.14", "", true, false, true},
    {"Ar488_0_49_14RenamedPrologix", "0.49.14", "Prologix GPIB-USB Controller version 6.107",
     true, false, true},
    {"Ar488_0_51_09", "0.51.09", "", true, false, true},
    {"Ar488_0_51_13", "0.51.13", "", true, false, true},
    {"Ar488_0_51_14", "0.51.14", "", true, false, false},
    {"Ar488_0_51_29", "0.51.29", "", true, false, false},
    {"Ar488_0_52_14", "0.52.14", "", true, false, false},
    {"Ar488_0_52_15", "0.52.15", "", true, true, false},
    {"Ar488Current", "current", "", true, true, false},
    {"Ar488RenamedGpibUsb", "current", "GPIB-USB", true, true, false},
    {"Ar488_0_51_09RenamedPrologix", "0.51.09", "Prologix GPIB-USB Controller version 6.107",
     true, false, true},
    {"PrologixUsb", "prologix-usb", "", false, false, false},
    {"PrologixEthernet", "prologix-ethernet", "", false, false, false},
};

struct Case {
  Firmware firmware;
  bool tcp;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.firmware.name << (c.tcp ? " over TCP" : " over a pseudo-terminal");
}

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Firmware& f : kFirmware) {
    for (const bool tcp : {false, true}) all.push_back({f, tcp});
  }
  return all;
}

std::string name(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.firmware.name) + (info.param.tcp ? "Tcp" : "Pty");
}

class FirmwareSessionTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    RigConfig c;
    c.tcp = GetParam().tcp;
    c.firmware = f().firmware;
    c.verstr = f().verstr;
    c.defaults = true;
    rig = std::make_unique<AdapterRig>(c);
    std::string error;
    ASSERT_TRUE(rig->start(error)) << error;
    rig->with([](sim::PlusAdapter& a, auto&) {
      a.keepLines(400);
      return 0;
    });
  }

  const Firmware& f() const { return GetParam().firmware; }
  controller::ControllerLink& link() { return *rig->link; }
  std::vector<std::string> keptLines() {
    return rig->with([](sim::PlusAdapter& a, auto&) {
      return std::vector<std::string>(a.keptLines().begin(), a.keptLines().end());
    });
  }
  long count(const std::string& line) {
    const std::vector<std::string> lines = keptLines();
    return std::count(lines.begin(), lines.end(), line);
  }
  sim::AdapterCounters counters() {
    return rig->with([](sim::PlusAdapter& a, auto&) { return a.counters(); });
  }
  bool moving() {
    return rig->with([](auto&, sim::VirtualController& c) { return c.moving(0); });
  }
  void connect() {
    link().OpenDevice(0, 7);
    ASSERT_TRUE(link().isConnected())
        << (rig->host.statusTexts.empty() ? std::string("no text") : rig->host.statusTexts.back());
    link().SendCommand(controller::AxisSelectionCommand(kAxis));
  }

  std::unique_ptr<AdapterRig> rig;
};

// The start-up as the panel makes it: address 0 first, then 7.
TEST_P(FirmwareSessionTest, StartsAtOnceWithWhatTheFirmwareHasAndNoEepromWrite) {
  link().OpenDevice(0, 0);
  EXPECT_FALSE(link().isConnected());
  connect();
  const std::vector<std::string> lines = keptLines();
  EXPECT_EQ(std::count(lines.begin(), std::find(lines.begin(), lines.end(), "++mode 1"), "++ver"),
            1)
      << "an adapter that answers at once is asked once";
  EXPECT_EQ(rig->server->connections(), 1) << "the port is opened once";
  EXPECT_EQ(count("++fndl 7") > 0, f().fndl);
  EXPECT_EQ(count("++spoll") > 0, f().plainSpoll);
  EXPECT_EQ(count("++spoll 7") > 0, !f().fndl && !f().plainSpoll);
  EXPECT_EQ(count("++savecfg") + count("++savecfg 0") > 0, !f().ar488);
  EXPECT_EQ(counters().eepromWrites, 0);
  // AR488 is not asked about address 0 at all, and says why once.
  std::vector<std::string> addressZero;
  for (const std::string& line : keptLines()) {
    if (line == "++addr 0" || line == "++spoll 0" || line == "++fndl 0") addressZero.push_back(line);
  }
  if (f().ar488) {
    EXPECT_TRUE(addressZero.empty());
    ASSERT_EQ(rig->notices.size(), 1u);
    EXPECT_NE(rig->notices[0].find("AR488 takes device addresses 1 to 30"), std::string::npos);
  } else {
    EXPECT_TRUE(rig->notices.empty());
  }
  EXPECT_EQ(controller::RefreshDisplay(link(), kAxis).position, "0");
}

TEST_P(FirmwareSessionTest, AStepMoveEndsBySrqAndStopEndsALongOne) {
  connect();
  link().ClearServiceRequests();
  link().SendCommand(controller::StepDriveCommand(kAxis, kSpeeds, "100", 0));
  const long pollsBefore = counters().serialPolls;
  link().WaitMotionEnd();
  EXPECT_FALSE(rig->host.bStop) << "the move's end ended the wait";
  EXPECT_FALSE(moving());
  EXPECT_GT(counters().serialPolls, pollsBefore);
  EXPECT_EQ(controller::RefreshDisplay(link(), kAxis).position, "100");

  link().ClearServiceRequests();
  link().SendCommand(controller::StepDriveCommand(kAxis, kSpeeds, "1000000", 0));
  const int stopAt = rig->host.pumps + 100;
  rig->host.onPump(stopAt, [&] {
    link().SendCommand(controller::StopCommand());
    rig->host.bStop = true;
  });
  link().WaitMotionEnd();
  EXPECT_EQ(rig->host.pumps, stopAt);
  EXPECT_FALSE(rig->host.pumpLimitReached);
  for (int i = 0; i < 100 && moving(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(moving()) << "the stop ramped the axis down";
  EXPECT_EQ(counters().eepromWrites, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryFirmware, FirmwareSessionTest, ::testing::ValuesIn(cases()), name);

// An Arduino whose bootloader takes longer than a second is waited for with
// the defaults; a board that does not answer within reset_ms is no board.
TEST(AdapterStartTest, ASlowBootloaderIsWaitedForUpToTheResetLimit) {
  struct Row {
    const char* options;  // empty: the defaults
    long bootMs;
    bool found;
  };
  for (const Row& r : {Row{"", 2500, true}, Row{"reset_ms=1000", 2500, false}}) {
    SCOPED_TRACE(std::string("options ") + r.options);
    RigConfig c;
    c.firmware = "current";
    c.defaults = true;
    c.options = r.options;
    c.resetDelay = std::chrono::milliseconds(r.bootMs);
    AdapterRig rig(c);
    std::string error;
    ASSERT_TRUE(rig.start(error)) << error;
    rig.link->OpenDevice(0, 7);
    EXPECT_EQ(rig.link->isConnected(), r.found);
    EXPECT_EQ(rig.notices.size(), r.found ? 0u : 1u);
  }
}

}  // namespace
}  // namespace adapter_test
