// One program per gateway device: a second program's link to a device that
// another program's link holds is refused at its ibdev ("GPIB connection
// error" on the panel) with a notice that names the holder - by the lock file
// on this computer, by the gateway's own device lock (error 11) from
// anywhere - while the holder's session goes on; the device is free again
// once its holder has taken it offline or its connection has ended.
#include <unistd.h>

#include <algorithm>

#include "controller/status_texts.h"
#include "gateway_rig.h"
#include "gpib/lock_file.h"
#include "tests/support/lock_directory.h"

namespace vxi11test {
namespace {

using sim::gateway::Vxi11Gateway;

class GatewayHolderTest : public GatewayRig {
 protected:
  // Another program with its own driver and link on the same gateway.
  struct Second {
    explicit Second(const std::string& text) {
      std::string error;
      const std::optional<gpib::BusUrl> parsed = gpib::ParseBusUrl(text, error);
      driver = gpib::vxi11::Vxi11Scheme().make(
          *parsed, [this](const std::string& line) { notices.push_back(line); });
      link = std::make_unique<controller::ControllerLink>(*driver, host);
    }
    bool told(const std::string& words) const { return t55test::CountHolding(notices, words) > 0; }
    std::vector<std::string> notices;
    std::unique_ptr<gpib::Driver> driver;
    RealTimeHost host;
    std::unique_ptr<controller::ControllerLink> link;
  };

  void SetUp() override {
    startGateway();
    connect();
  }

  void expectRefused(Second& second) {
    second.link->OpenDevice(0, Vxi11Gateway::kAddress);
    EXPECT_FALSE(second.link->isConnected());
    ASSERT_FALSE(second.host.statusTexts.empty());
    EXPECT_EQ(second.host.statusTexts.back(), controller::status_text::kConnectionError);
  }

  void expectFirstWorking() {
    ASSERT_TRUE(link->isConnected());
    EXPECT_EQ(controller::RefreshDisplay(*link, 1).status, "Stoppage");
  }

  t55test::LockDirectory locks;
};

TEST_F(GatewayHolderTest, TheLockFileNamesTheHolderOnThisComputer) {
  Second second(url());
  expectRefused(second);
  EXPECT_TRUE(second.told("'gpib0,7' of the gateway 127.0.0.1 is in use by " +
                          gpib::HolderName(::getpid())))
      << ::testing::PrintToString(second.notices);
  expectFirstWorking();

  link->CloseDevice();
  second.link->OpenDevice(0, Vxi11Gateway::kAddress);
  EXPECT_TRUE(second.link->isConnected()) << ::testing::PrintToString(second.notices);
}

TEST_F(GatewayHolderTest, TheGatewaysDeviceLockRefusesALinkFromAnotherComputer) {
  t55test::LockDirectory elsewhere;  // lock files the first program does not share
  gateway->startRecord();
  Second second(url());
  expectRefused(second);
  EXPECT_TRUE(second.told(
      "the gateway refused a link to 'gpib0,7': locked by another link (error 11); the device "
      "is in use by another program, here or on another computer"))
      << ::testing::PrintToString(second.notices);
  const std::vector<sim::gateway::Served> record = gateway->takeRecord();
  EXPECT_TRUE(std::any_of(record.begin(), record.end(), [](const sim::gateway::Served& s) {
    return s.procedure == gpib::vxi11::kCreateLink && s.error == gpib::vxi11::kDeviceLocked;
  }));
  expectFirstWorking();

  // The first program ends without taking the device offline, as a killed
  // one does: its connection closes and its lock goes with it.
  monitor.reset();
  link.reset();
  driver.reset();
  bool connected = false;
  for (int i = 0; i < 100 && !connected; ++i) {
    second.link->OpenDevice(0, Vxi11Gateway::kAddress);
    connected = second.link->isConnected();
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(connected) << ::testing::PrintToString(second.notices);
}

TEST_F(GatewayHolderTest, ALinkMadeAgainAfterALostConnectionHoldsTheLockAgain) {
  gateway->inject(sim::gateway::GatewayFault::kDrop);
  EXPECT_FALSE(link->SendCommand(controller::StatusQuery(1)));
  // The next write makes the connection and the links again.
  gateway->startRecord();
  EXPECT_TRUE(link->SendCommand(controller::StatusQuery(1)));
  std::uint16_t words[3] = {};
  EXPECT_TRUE(link->ReceiveBinary(words, 4));
  const std::vector<sim::gateway::Served> record = gateway->takeRecord();
  EXPECT_EQ(std::count_if(record.begin(), record.end(),
                          [](const sim::gateway::Served& s) {
                            return s.procedure == gpib::vxi11::kCreateLink && s.error == 0;
                          }),
            2)
      << "the interface and the device, at once";

  t55test::LockDirectory elsewhere;
  Second second(url());
  expectRefused(second);
  EXPECT_TRUE(second.told("locked by another link (error 11)"))
      << ::testing::PrintToString(second.notices);
  expectFirstWorking();
}

}  // namespace
}  // namespace vxi11test
