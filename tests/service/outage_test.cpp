#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "controller/status_texts.h"
#include "service_fixture.h"

namespace service {
namespace {

using Call = sim::SimulatedBus::Call;
namespace text = controller::status_text;
using namespace std::chrono_literals;


bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The controller goes silent mid-move: writes fail, reads wait out their
// time limit, as with a gateway or adapter that froze.
class OutageTest : public ServiceFixture {
 protected:
  void SetUp() override {
    makeService();
    ASSERT_TRUE(service->startStep(1, kSpeeds, 9999999));
    ASSERT_TRUE(runUntil([&] { return stage->moving(0); }, milliseconds(100)));
    run(milliseconds(100));
    takeLines();
    takeCalls();
  }
  void silence(bool silent = true) { bus.setDeviceSilent(0, kAddress, silent); }

  // The driver calls since the last look that wrote the stop command.
  int stopWrites() {
    int found = 0;
    for (const std::string& call : takeCalls()) {
      if (Contains(call, "ibwrt(") && Contains(call, "\"E\\r\\n\"")) ++found;
    }
    return found;
  }
};

TEST_F(OutageTest, AStopThatCannotBeWrittenSaysSoAndStaysPending) {
  silence();
  const Result asked = service->stop();
  ASSERT_TRUE(asked);  // asked; the verdict follows from the bus thread
  run(milliseconds(0));
  const Result verdict = asked.outcome(0ms);
  EXPECT_EQ(verdict.refusal, Refusal::kStopNotDelivered) << verdict.reason;
  EXPECT_TRUE(Contains(verdict.reason, "could not be written")) << verdict.reason;
  EXPECT_TRUE(Contains(verdict.reason, text::kTransmissionError)) << verdict.reason;
  EXPECT_TRUE(Contains(verdict.reason, "stays pending")) << verdict.reason;
  EXPECT_GE(stopWrites(), 1);

  // While the link is dead it is tried again and again; nothing else goes.
  run(milliseconds(3000));
  EXPECT_GE(stopWrites(), 10);
  EXPECT_TRUE(stage->moving(0));
  const AxisSnapshot s = service->latest(1);
  EXPECT_TRUE(s.busError);
  EXPECT_EQ(s.status, text::kTransmissionError);
}

// verdict() looks without waiting and, unlike outcome(), drops nothing
// (axis 1 runs a long step meanwhile).
TEST_F(OutageTest, AVerdictIsNoneUntilTheWriteAndThenSaysHowItWent) {
  const Result written = service->startStep(2, kSpeeds, 100);
  ASSERT_TRUE(written);
  EXPECT_FALSE(written.verdict().has_value());
  run(milliseconds(0));
  ASSERT_TRUE(written.verdict().has_value());
  EXPECT_TRUE(*written.verdict()) << written.verdict()->reason;
  ASSERT_TRUE(runUntil([&] { return !service->latest(2).moving; }, milliseconds(5000)));

  const Result failed = service->startStep(2, kSpeeds, 100);
  ASSERT_TRUE(failed);
  silence();
  run(milliseconds(0));
  ASSERT_TRUE(failed.verdict().has_value());
  EXPECT_EQ(failed.verdict()->refusal, Refusal::kBusFailure);
}

TEST_F(OutageTest, APendingStopIsTheFirstLineWhenTheLinkAnswersAgain) {
  // A move accepted just before the link went silent must not overtake
  // the stop, nor go out after it.
  const Result queued = service->startStep(2, kSpeeds, 300);
  ASSERT_TRUE(queued);
  silence();
  const Result asked = service->stop();
  run(milliseconds(500));
  ASSERT_EQ(asked.outcome(0ms).refusal, Refusal::kStopNotDelivered);
  silence(false);
  ASSERT_TRUE(runUntil([&] { return !stage->moving(0); }, milliseconds(2000)));
  const Lines lines = takeLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "E");
  EXPECT_EQ(Count(lines, "E"), 1);
  run(milliseconds(2000));
  EXPECT_EQ(takeCommandLines(), Lines{});  // delivered once, then no more
  EXPECT_EQ(Count(lines, "Y1L100R200F1000P300UG"), 0);
  EXPECT_EQ(queued.outcome(0ms).refusal, Refusal::kBusFailure);
  EXPECT_FALSE(stage->moving(1));
  const AxisSnapshot s = service->latest(1);
  EXPECT_FALSE(s.busError);
  EXPECT_EQ(s.motion, Motion::kNone);
  EXPECT_FALSE(s.moving);
  // A later stop on the live link is written and says so.
  const Result again = service->stop();
  run(milliseconds(0));
  EXPECT_TRUE(again.outcome(0ms)) << again.outcome(0ms).reason;
}

// A jog left without renewal on a dead link: its stop stays pending too.
TEST_F(OutageTest, AnExpiredJogsStopStaysPending) {
  ASSERT_TRUE(service->jog(2, kSpeeds, Direction::kPlus));
  run(milliseconds(100));
  ASSERT_TRUE(stage->moving(1));
  ASSERT_TRUE(service->stop());
  run(milliseconds(100));
  ASSERT_TRUE(service->jog(2, kSpeeds, Direction::kMinus));
  run(milliseconds(100));
  ASSERT_TRUE(stage->moving(1));
  takeLines();
  silence();
  run(milliseconds(3000));  // the keep-alive runs out while the link is dead
  EXPECT_TRUE(stage->moving(1));
  silence(false);
  ASSERT_TRUE(runUntil([&] { return !stage->moving(1); }, milliseconds(2000)));
  const Lines lines = takeLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "E");
}

struct DeadLinkCase {
  const char* name;
  std::function<Result(StageService&)> operate;
};

void PrintTo(const DeadLinkCase& c, std::ostream* os) { *os << c.name; }

class DeadLinkRefusals : public ServiceFixture, public ::testing::WithParamInterface<DeadLinkCase> {
};

// Replies are lost (writes still go): the controller does not answer, and
// moves, homes, jogs and counter settings are refused with nothing sent,
// until a reading comes back.
TEST_P(DeadLinkRefusals, RefusedWithTheLastErrorAndNothingSent) {
  makeService();
  bus.failEveryCall(Call::kIbrd);
  run(milliseconds(1100));
  takeLines();
  const Result result = GetParam().operate(*service);
  EXPECT_EQ(result.refusal, Refusal::kNoAnswer) << result.reason;
  EXPECT_TRUE(Contains(result.reason, "the controller at board 0, address 7 does not answer: " +
                                          std::string(text::kReceivingError)))
      << result.reason;
  run(milliseconds(200));
  EXPECT_EQ(takeCommandLines(), Lines{});

  // The stop is still taken, and goes out: writes work.
  const Result stopped = service->stop();
  run(milliseconds(0));
  EXPECT_TRUE(stopped.outcome(0ms)) << stopped.outcome(0ms).reason;
  EXPECT_EQ(takeCommandLines(), Lines{"E"});

  // The rest refresh keeps asking; once it reads again, the work is taken.
  bus.clearFaults();
  run(milliseconds(1100));
  EXPECT_TRUE(GetParam().operate(*service)) << GetParam().operate(*service).reason;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, DeadLinkRefusals,
    ::testing::Values(
        DeadLinkCase{"Step", [](StageService& s) { return s.startStep(1, kSpeeds, 5); }},
        DeadLinkCase{"Origin", [](StageService& s) { return s.startOrigin(2, kSpeeds, 0); }},
        DeadLinkCase{"Jog", [](StageService& s) { return s.jog(3, kSpeeds, Direction::kPlus); }},
        DeadLinkCase{"Counter", [](StageService& s) { return s.setCounter(4, 12); }}),
    [](const ::testing::TestParamInfo<DeadLinkCase>& p) { return std::string(p.param.name); });

// A jog that runs is not renewed on a dead link: the client hears it.
TEST_F(OutageTest, AJogIsNotRenewedOnADeadLink) {
  ASSERT_TRUE(service->stop());
  run(milliseconds(100));
  ASSERT_TRUE(service->jog(2, kSpeeds, Direction::kPlus));
  run(milliseconds(100));
  bus.failEveryCall(Call::kIbrd);
  run(milliseconds(300));
  EXPECT_EQ(service->jog(2, kSpeeds, Direction::kPlus).refusal, Refusal::kNoAnswer);
}

struct WriteFailureCase {
  const char* name;
  std::function<Result(StageService&)> operate;
  const char* line;  // the line whose write fails
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.name; }

class WriteFailures : public ServiceFixture,
                      public ::testing::WithParamInterface<WriteFailureCase> {};

// The command's write fails: accepted, but its outcome is an error that
// names the line and the reason; the move does not run and the rest of its
// lines stay back.
TEST_P(WriteFailures, TheOutcomeIsAnErrorWithTheReason) {
  const WriteFailureCase& c = GetParam();
  makeService();
  run(milliseconds(100));
  takeLines();
  const Result accepted = c.operate(*service);
  ASSERT_TRUE(accepted) << accepted.reason;
  bus.failNextCall(Call::kIbwrt);
  run(milliseconds(0));
  const Result outcome = accepted.outcome(0ms);
  EXPECT_EQ(outcome.refusal, Refusal::kBusFailure);
  EXPECT_TRUE(Contains(outcome.reason, "the command \"" + std::string(c.line) +
                                           "\" could not be written to the controller: " +
                                           text::kTransmissionError))
      << outcome.reason;
  EXPECT_EQ(takeCommandLines(), Lines{});
  for (int axis = 1; axis <= 4; ++axis) {
    EXPECT_EQ(service->latest(axis).motion, Motion::kNone);
    EXPECT_FALSE(stage->moving(axis - 1));
  }
  // A later reading clears it, and the same work then goes out.
  run(milliseconds(1100));
  const Result again = c.operate(*service);
  run(milliseconds(0));
  EXPECT_TRUE(again.outcome(0ms)) << again.outcome(0ms).reason;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, WriteFailures,
    ::testing::Values(
        WriteFailureCase{"Step", [](StageService& s) { return s.startStep(1, kSpeeds, -5); },
                         "X1L100R200F1000P5DG"},
        WriteFailureCase{"Origin", [](StageService& s) { return s.startOrigin(2, kSpeeds, 1); },
                         "MY1/11"},
        WriteFailureCase{"Jog", [](StageService& s) { return s.jog(3, kSpeeds, Direction::kPlus); },
                         "Z1L100R200F1000P9999999UG"},
        WriteFailureCase{"Counter", [](StageService& s) { return s.setCounter(4, 12); },
                         "W1S12"}),
    [](const ::testing::TestParamInfo<WriteFailureCase>& p) { return std::string(p.param.name); });

// Accepted work that its caller gave up on before the bus thread took it
// up is dropped, never sent behind the caller's back.
TEST_F(WriteFailures, WorkGivenUpBeforeItWentOutIsDropped) {
  makeService();
  run(milliseconds(100));
  takeLines();
  const Result accepted = service->startStep(1, kSpeeds, 500);
  ASSERT_TRUE(accepted);
  const Result outcome = accepted.outcome(0ms);  // the bus thread has not run
  EXPECT_EQ(outcome.refusal, Refusal::kBusFailure);
  EXPECT_TRUE(Contains(outcome.reason, "dropped")) << outcome.reason;
  run(milliseconds(200));
  EXPECT_EQ(takeCommandLines(), Lines{});
  EXPECT_EQ(service->latest(1).motion, Motion::kNone);
  EXPECT_FALSE(stage->moving(0));
}

// The device is not open when the stop is asked: the stop opens it, and is
// the first line on it.
TEST_F(WriteFailures, APendingStopOpensTheDeviceAndGoesFirst) {
  makeService();
  bus.detachDevice(0, kAddress);
  ASSERT_TRUE(service->reconnect());
  run(milliseconds(100));
  ASSERT_FALSE(service->latest(1).connected);
  const Result asked = service->stop();
  run(milliseconds(0));
  const Result verdict = asked.outcome(0ms);
  EXPECT_EQ(verdict.refusal, Refusal::kStopNotDelivered);
  EXPECT_TRUE(Contains(verdict.reason, text::kDeviceNotFound)) << verdict.reason;
  takeLines();

  bus.attachDevice(0, kAddress, stage);
  run(milliseconds(1100));
  const Lines lines = takeLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "E");
  EXPECT_TRUE(service->latest(1).connected);
  EXPECT_EQ(service->latest(1).status, text::kStoppage);
}

}  // namespace
}  // namespace service
