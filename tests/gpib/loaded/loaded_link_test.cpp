#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controller/command_set.h"
#include "controller/controller_link.h"
#include "controller/link_host.h"
#include "gpib/loaded/system_driver.h"
#include "stand_in_cases.h"
#include "stand_in_library.h"
#include "tests/support/lost_reply.h"
#include "tests/support/test_link_host.h"

namespace {

// Each pass of a wait lets 10 ms go by on the stand-in library's manual
// clock, and a pause its whole length. A wait that has not ended after
// kPumpLimit passes has failed; it is ended so the test reports it instead of
// hanging.
constexpr int kPumpLimit = 100000;

t55test::HostTime LibraryTime(void (*advance)(long)) {
  return {[advance](std::chrono::milliseconds) { advance(10); },
          [advance](std::chrono::milliseconds d) { advance(static_cast<long>(d.count())); }};
}

// The controller link over a driver library loaded at run time, as the
// program runs with --gpib-library.
class LinkOverLibrary : public ::testing::Test {
 protected:
  explicit LinkOverLibrary(const char* path) : path_(path), control_(path) {}

  void SetUp() override {
    ASSERT_TRUE(control_.loaded());
    auto* reset = control_.function<void(int)>("standInReset");
    advance_ = control_.function<void(long)>("standInAdvanceMilliseconds");
    ASSERT_TRUE(reset != nullptr && advance_ != nullptr);
    reset(1);
    gpib::SystemDriverLoad load = gpib::LoadSystemDriver(path_);
    ASSERT_NE(load.driver, nullptr) << load.message;
    driver_ = std::move(load.driver);
    host_ = std::make_unique<t55test::TestLinkHost>(LibraryTime(advance_), kPumpLimit);
    link_ = std::make_unique<controller::ControllerLink>(*driver_, *host_);
  }

  const char* path_;
  StandInLibrary control_;
  void (*advance_)(long) = nullptr;
  std::unique_ptr<gpib::Driver> driver_;
  std::unique_ptr<t55test::TestLinkHost> host_;
  std::unique_ptr<controller::ControllerLink> link_;
};

// ... for each stand-in of a whole call set.
class LoadedLinkTest : public LinkOverLibrary,
                       public ::testing::WithParamInterface<LibraryCase> {
 protected:
  LoadedLinkTest() : LinkOverLibrary(GetParam().path) {}
};

TEST_P(LoadedLinkTest, OpenDeviceReportsEachOutcome) {
  const struct {
    const char* label;
    std::int16_t board;
    std::int16_t address;
    bool connected;
    std::vector<std::string> texts;
  } cases[] = {
      {"controller at board 0, address 7", 0, 7, true, {}},
      {"board not fitted", 1, 7, false, {"GPIB board is not found."}},
      {"nobody at the address", 0, 8, false, {"The device is not found."}},
      {"address out of range", 0, 31, false, {"GPIB connection error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host_->statusTexts.clear();
    link_->OpenDevice(c.board, c.address);
    EXPECT_EQ(link_->isConnected(), c.connected);
    EXPECT_EQ(host_->statusTexts, c.texts);
  }
  link_->CloseDevice();
  EXPECT_EQ(link_->iBoard, 0);
  EXPECT_EQ(link_->iDevice, 0);
}

TEST_P(LoadedLinkTest, StepMoveEndsAndThePositionReadsBack) {
  link_->OpenDevice(0, 7);
  ASSERT_TRUE(link_->isConnected());
  EXPECT_TRUE(link_->SendCommand("X1"));
  link_->ClearServiceRequests();
  EXPECT_TRUE(link_->SendCommand("X1L100R200F1000P100UG"));
  link_->WaitMotionEnd();
  EXPECT_FALSE(host_->pumpLimitReached) << "the wait never saw the end of the move";

  EXPECT_TRUE(link_->SendCommand("?X1"));
  std::string reply;
  ASSERT_TRUE(link_->ReceiveText(reply));
  EXPECT_EQ(reply.substr(0, 5), "100\r\n");
  EXPECT_EQ(reply.size(), 256u);

  link_->CloseDevice();
  EXPECT_FALSE(link_->SendCommand("?X1")) << "no device after closing";
}

// The start-up as the panel makes it: connect, select the axis, refresh.
TEST_P(LoadedLinkTest, StartUpShowsTheAxisStatusAndPosition) {
  link_->OpenDevice(0, 7);
  ASSERT_TRUE(link_->isConnected());
  EXPECT_TRUE(link_->SendCommand(controller::AxisSelectionCommand(1)));
  const controller::DisplayTexts shown = controller::RefreshDisplay(*link_, 1);
  EXPECT_EQ(shown.status, "Stoppage");
  EXPECT_EQ(shown.position, "0");
  EXPECT_TRUE(host_->statusTexts.empty());
}

// STOP pressed half a second into a long step move: the wait ends at its next
// test, the axis slows down along its ramp and stops short of the target.
TEST_P(LoadedLinkTest, StopEndsTheWaitAndTheMove) {
  link_->OpenDevice(0, 7);
  ASSERT_TRUE(link_->isConnected());
  link_->ClearServiceRequests();
  ASSERT_TRUE(link_->SendCommand("X1L100R200F1000P9999998UG"));
  int passes = 0;
  host_->onEveryPump = [&] {
    if (++passes == 50) {
      EXPECT_TRUE(link_->SendCommand(controller::StopCommand()));
      host_->bStop = true;
    }
  };
  link_->WaitMotionEnd();
  host_->onEveryPump = nullptr;
  EXPECT_EQ(passes, 50) << "the wait went on after STOP";
  EXPECT_EQ(controller::RefreshDisplay(*link_, 1).status, "In operation") << "ramping down";

  advance_(1000);
  const controller::DisplayTexts shown = controller::RefreshDisplay(*link_, 1);
  EXPECT_EQ(shown.status, "Stoppage");
  const long position = std::stol(shown.position);
  EXPECT_GT(position, 100);
  EXPECT_LT(position, 1000);
}

// A failed read leaves the controller holding its reply: the link clears the
// device with the library's ibclr before the next query.
TEST_P(LoadedLinkTest, ALostReplyLeavesNoReadingLate) {
  auto* failNextRead = control_.function<void()>("standInFailNextRead");
  ASSERT_NE(failNextRead, nullptr);
  link_->OpenDevice(0, 7);
  ASSERT_TRUE(link_->isConnected());
  t55test::ExpectEachReplyReadByItsQuery(*link_, failNextRead);
}

INSTANTIATE_TEST_SUITE_P(
    StandIns, LoadedLinkTest,
    ::testing::ValuesIn(callSetStandIns()),
    [](const auto& row) { return std::string(row.param.label); });

#ifdef T55_STAND_IN_GPIB_RETURN
// Over a library that reports the status only by return values, ibfind and
// ibdev decide by the sign of their result: a board descriptor of 0 opens the
// board (the link holds it as 0, so it never takes it offline), a result of
// -1 fails with the text of that step.
class ReturnValueLinkTest : public LinkOverLibrary {
 protected:
  ReturnValueLinkTest() : LinkOverLibrary(T55_STAND_IN_GPIB_RETURN) {}
};

TEST_F(ReturnValueLinkTest, OpenDeviceGoesByTheSignOfTheDescriptor) {
  auto* nextIbfind = control_.function<void(int)>("standInNextIbfind");
  auto* nextIbdev = control_.function<void(int)>("standInNextIbdev");
  ASSERT_TRUE(nextIbfind != nullptr && nextIbdev != nullptr);
  const struct {
    const char* label;
    std::function<void()> script;
    bool connected;
    std::vector<std::string> texts;
  } cases[] = {
      {"board descriptor 0", [&] { nextIbfind(0); }, true, {}},
      {"ibfind returns -1", [&] { nextIbfind(-1); }, false, {"GPIB board is not found."}},
      {"ibdev returns -1", [&] { nextIbdev(-1); }, false, {"GPIB connection error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    host_->statusTexts.clear();
    c.script();
    link_->OpenDevice(0, 7);
    EXPECT_EQ(link_->isConnected(), c.connected);
    EXPECT_EQ(host_->statusTexts, c.texts);
  }
}
#endif

}  // namespace
