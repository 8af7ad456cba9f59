// The panel's link over the gateway or "++" Ethernet back end, across a
// delayed, lossy link to the simulated gateway or adapter in a network
// namespace of its own (lossy_link.sh builds the link and runs this program
// beside it): a step move, a jog, STOP during a wait and a reconnection all
// complete.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "controller/status_texts.h"
#include "tests/network/lossy_session.h"

namespace lossy {
namespace {

Options gOptions;

// Each operation's bound: far above what one needs over the link (a round
// trip of 40 ms, a lost packet costing a retransmission of 200 ms or more),
// far below the test's own time limit.
constexpr milliseconds kLimit{10000};

class LossyLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<Session>(gOptions.url);
    session->freshHost(kLimit);
    ASSERT_TRUE(session->connect()) << status() << notices();
  }
  void TearDown() override {
    if (session) session->link->CloseDevice();
  }

  controller::ControllerLink& link() { return *session->link; }
  std::string status() const {
    const auto& texts = session->host.statusTexts;
    return texts.empty() ? "no status text" : "status text: " + texts.back();
  }
  std::string notices() const {
    std::string all;
    for (const std::string& n : session->notices) all += "\n" + n;
    return all;
  }
  std::int32_t position() { return controller::GetPosition(link(), kAxis); }

  std::unique_ptr<Session> session;
};

TEST_F(LossyLinkTest, StepMovesEndBySrqAtTheirTarget) {
  const std::optional<std::int32_t> start = session->standstill(kLimit);
  ASSERT_TRUE(start);
  std::int32_t expected = *start;
  for (const long pulses : {150L, -400L, 1000L}) {
    SCOPED_TRACE(pulses);
    expected += static_cast<std::int32_t>(pulses);
    EXPECT_TRUE(session->stepMove(pulses, kLimit)) << "the wait did not end by SRQ";
    EXPECT_EQ(session->host.closeEnabled, (std::vector<bool>{false, true}));
    // The wait ended with the move: the axis is at its target already.
    EXPECT_EQ(position(), expected);
    // It stands, on a sensor or not: where the moves land depends on the
    // tests before.
    EXPECT_NE(controller::UpdateStatus(link(), kAxis), controller::status_text::kInOperation);
  }
}

TEST_F(LossyLinkTest, AJogRunsUntilStop) {
  const std::optional<std::int32_t> start = session->standstill(kLimit);
  ASSERT_TRUE(start);
  link().ClearServiceRequests();
  ASSERT_TRUE(link().SendCommand(controller::ContinuousDriveCommand(kAxis, kSpeeds, 1)));
  // The panel refreshes while the button is held: the axis runs on.
  std::int32_t last = *start;
  for (int refresh = 0; refresh < 3; ++refresh) {
    std::this_thread::sleep_for(milliseconds(150));
    EXPECT_EQ(controller::UpdateStatus(link(), kAxis), controller::status_text::kInOperation);
    const std::int32_t now = position();
    EXPECT_LT(now, last) << "the jog in the minus direction did not go on";
    last = now;
  }
  ASSERT_TRUE(link().SendCommand(controller::StopCommand()));
  const std::optional<std::int32_t> stopped = session->standstill(kLimit);
  ASSERT_TRUE(stopped) << "the jog did not stop";
  EXPECT_LE(*stopped, last);
  // STOP reaches the controller within a second even after a lost packet
  // (at most 5000 pulses at the driving speed).
  EXPECT_GT(*stopped, last - 5000) << "it ran on after STOP";
}

TEST_F(LossyLinkTest, StopEndsTheWaitAndReachesTheController) {
  const std::optional<std::int32_t> start = session->standstill(kLimit);
  ASSERT_TRUE(start);
  // STOP is pressed during the wait, as its handler does it.
  Clock::time_point asked;
  session->host.onPump(5, [&] {
    asked = Clock::now();
    link().SendCommand(controller::StopCommand());
    session->host.bStop = true;
  });
  link().ClearServiceRequests();
  ASSERT_TRUE(link().SendCommand(controller::StepDriveCommand(kAxis, kSpeeds, "1000000", 0)));
  link().WaitMotionEnd();
  EXPECT_FALSE(session->host.pumpLimitReached);
  EXPECT_EQ(session->host.pumps, 5);
  const std::optional<std::int32_t> stopped = session->standstill(kLimit);
  ASSERT_TRUE(stopped) << "the move did not stop";
  EXPECT_GT(*stopped, *start);
  EXPECT_LT(*stopped, *start + 100000);
  const std::optional<Clock::time_point> arrived =
      FirstAtOrAfter(LoggedTimes(gOptions.lineLog, controller::StopCommand()), asked);
  ASSERT_TRUE(arrived) << "no stop command in " << gOptions.lineLog << " after it was asked";
  std::printf("STOP to \"E\" at the controller: %.1f ms\n",
              std::chrono::duration<double, std::milli>(*arrived - asked).count());
}

TEST_F(LossyLinkTest, TheDeviceIsReachedAgainAfterCloseAndOpen) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::int32_t before = position();
    // Closed and opened as the panel does when its board is chosen again,
    // then opened on top of an open connection.
    link().CloseDevice();
    EXPECT_FALSE(link().isConnected());
    session->freshHost(kLimit);
    ASSERT_TRUE(session->connect()) << status() << notices();
    ASSERT_TRUE(session->connect()) << status() << notices();
    EXPECT_TRUE(session->host.statusTexts.empty()) << status();
    EXPECT_EQ(position(), before);
    EXPECT_TRUE(session->stepMove(250, kLimit));
    EXPECT_EQ(position(), before + 250);
  }
  EXPECT_TRUE(session->notices.empty()) << notices();
}

}  // namespace
}  // namespace lossy

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string error;
  if (!lossy::ReadOptions(argc, argv, lossy::gOptions, error)) {
    std::fprintf(stderr, "t55_lossy_link_tests: %s\n", error.c_str());
    return 2;
  }
  return RUN_ALL_TESTS();
}
