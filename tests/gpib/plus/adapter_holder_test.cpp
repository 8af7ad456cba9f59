// One program per adapter: a second program that opens an adapter another
// program holds is refused at its ibfind, the panel's "GPIB board is not
// found." with a notice that names the holder, while the first program's
// session goes on; once the first has let go, the second gets the adapter.
// Over a pseudo-terminal (flock, exclusive mode and the LCK.. file) and over
// loopback TCP (a lock file of host and port on this computer, and the
// adapter itself closing a second connection from another).
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "adapter_rig.h"
#include "controller/command_set.h"
#include "controller/status_texts.h"
#include "gpib/lock_file.h"
#include "tests/support/lock_directory.h"

namespace adapter_test {
namespace {

constexpr int kAxis = 1;

// Another program on the same adapter: a driver and a link of its own.
struct SecondProgram {
  explicit SecondProgram(const std::string& url)
      : driver(gpib::MakeBusDriver({url}, [this](const std::string& l) { notices.push_back(l); })),
        link(*driver, host) {}

  long told(const std::string& words) const { return t55test::CountHolding(notices, words); }

  std::vector<std::string> notices;
  std::unique_ptr<gpib::Driver> driver;
  RealTimeHost host;
  controller::ControllerLink link;
};

void expectWorking(controller::ControllerLink& link) {
  ASSERT_TRUE(link.isConnected());
  const std::string status = controller::RefreshDisplay(link, kAxis).status;
  EXPECT_NE(status, controller::status_text::kReceivingError);
  EXPECT_NE(status, controller::status_text::kTransmissionError);
}

class AdapterHolderTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    RigConfig config;
    config.tcp = GetParam();
    rig = std::make_unique<AdapterRig>(config);
    std::string error;
    ASSERT_TRUE(rig->start(error)) << error;
    rig->link->OpenDevice(0, 7);
    ASSERT_TRUE(rig->link->isConnected()) << ::testing::PrintToString(rig->notices);
  }

  // The first program ends: its link and its driver go.
  void endFirst() {
    rig->link->CloseDevice();
    rig->link.reset();
    rig->driver.reset();
  }

  t55test::LockDirectory locks;
  std::unique_ptr<AdapterRig> rig;
};

TEST_P(AdapterHolderTest, TheSecondProgramIsRefusedNamingTheHolderUntilTheFirstLetsGo) {
  SecondProgram second(rig->url);
  second.link.OpenDevice(0, 7);
  EXPECT_FALSE(second.link.isConnected());
  ASSERT_FALSE(second.host.statusTexts.empty());
  EXPECT_EQ(second.host.statusTexts.back(), controller::status_text::kBoardNotFound);
  const std::string holder = std::string(gpib::kInUse) + gpib::HolderName(::getpid());
  EXPECT_EQ(second.told(holder), 1) << ::testing::PrintToString(second.notices);
  // The refusal came from this computer's lock: the adapter saw no second host.
  EXPECT_EQ(rig->server->refusedConnections(), 0);
  EXPECT_EQ(rig->server->connections(), 1);

  expectWorking(*rig->link);

  endFirst();
  second.link.OpenDevice(0, 7);
  expectWorking(second.link);
}

TEST_P(AdapterHolderTest, AProgramThatDoesNotSeeTheLockFilesIsRefusedAllTheSame) {
  // Another lock directory: as a program that keeps its lock files
  // elsewhere, or one on another computer for a TCP adapter.
  t55test::LockDirectory elsewhere;
  SecondProgram second(rig->url);
  second.link.OpenDevice(0, 7);
  EXPECT_FALSE(second.link.isConnected());
  ASSERT_FALSE(second.host.statusTexts.empty());
  EXPECT_EQ(second.host.statusTexts.back(), controller::status_text::kBoardNotFound);
  if (GetParam()) {
    // The adapter serves one host: it closes the second connection while the
    // first stays.
    EXPECT_TRUE(second.told("closed the connection (is another program connected to it?)"))
        << ::testing::PrintToString(second.notices);
    EXPECT_EQ(rig->server->refusedConnections(), 1);
  } else {
    // The port's flock holds for every program; who holds it is in the
    // LCK.. file this program does not see.
    EXPECT_TRUE(second.told(rig->server->devicePath() + " is in use by another program"))
        << ::testing::PrintToString(second.notices);
  }
  expectWorking(*rig->link);
}

TEST(AdapterNotReachedTest, IsNotHeld) {
  t55test::LockDirectory locks;
  timing::SteadyClock clock;
  sim::AdapterServerConfig config;
  config.tcp = true;
  sim::AdapterServer server(clock, config);
  std::string error;
  ASSERT_TRUE(server.start(error)) << error;
  const std::string url = "prologix+tcp://127.0.0.1:" + std::to_string(server.port());
  server.setFault(sim::AdapterFault::kUnplugged);  // closes every connection at once
  SecondProgram first(url);
  first.link.OpenDevice(0, 7);
  EXPECT_FALSE(first.link.isConnected());
  EXPECT_EQ(first.told("closed the connection"), 1) << ::testing::PrintToString(first.notices);

  // The program that did not reach it does not keep the others off it.
  server.setFault(sim::AdapterFault::kNone);
  SecondProgram second(url);
  second.link.OpenDevice(0, 7);
  expectWorking(second.link);
  EXPECT_EQ(second.told(std::string(gpib::kInUse)), 0);
}

INSTANTIATE_TEST_SUITE_P(BothTransports, AdapterHolderTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Tcp" : "PseudoTerminal";
                         });

}  // namespace
}  // namespace adapter_test
