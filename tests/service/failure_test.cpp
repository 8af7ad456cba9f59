#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bus/failing_driver.h"
#include "controller/status_texts.h"
#include "gpib/forwarding_driver.h"
#include "service_fixture.h"

namespace service {
namespace {

using Call = sim::SimulatedBus::Call;
namespace text = controller::status_text;


class BusErrorTest : public ServiceFixture {
 protected:
  void SetUp() override { makeService(); }
};

struct BusErrorCase {
  const char* name;
  Call failing;
  const char* status;
};

void PrintTo(const BusErrorCase& c, std::ostream* os) { *os << c.name; }

class BusErrorCases : public BusErrorTest, public ::testing::WithParamInterface<BusErrorCase> {};

// A failed exchange shows the panel's text, flags the bus error and keeps
// the last position read; the next good exchange clears it.
TEST_P(BusErrorCases, ShowsInTheSnapshotAndClearsAgain) {
  const BusErrorCase& c = GetParam();
  ASSERT_TRUE(service->setCounter(2, 4321));
  run(milliseconds(0));
  ASSERT_EQ(service->latest(2).position, 4321);

  bus.failEveryCall(c.failing);
  run(milliseconds(1000));
  AxisSnapshot s = service->latest(2);
  EXPECT_EQ(s.status, c.status);
  EXPECT_TRUE(s.axisStatus && controller::IsBusError(*s.axisStatus));
  EXPECT_TRUE(s.busError);
  EXPECT_EQ(s.position, 4321);
  EXPECT_FALSE(s.selectable);
  EXPECT_TRUE(s.connected);

  bus.clearFaults();
  run(milliseconds(1000));
  s = service->latest(2);
  EXPECT_EQ(s.status, text::kStoppage);
  EXPECT_FALSE(s.busError);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, BusErrorCases,
    ::testing::Values(BusErrorCase{"Write", Call::kIbwrt, text::kTransmissionError},
                      BusErrorCase{"Read", Call::kIbrd, text::kReceivingError}),
    [](const ::testing::TestParamInfo<BusErrorCase>& p) { return std::string(p.param.name); });

// Fails the reads of position replies while asked to, and passes every
// other call on: the status is read, the position is not.
class PositionReadFailing final : public gpib::ForwardingDriver {
 public:
  using ForwardingDriver::ForwardingDriver;
  bool failing = false;

  int ibwrt(int ud, const void* buffer, long count) override {
    positionAsked_ = count > 0 && static_cast<const char*>(buffer)[0] == '?';
    return ForwardingDriver::ibwrt(ud, buffer, count);
  }
  int ibrd(int ud, void* buffer, long count) override {
    const int status = inner().ibrd(ud, buffer, count);
    failed_ = failing && positionAsked_;
    return failed_ ? ibsta() : status;
  }
  int ibsta() const override { return failed_ ? gpib::kErr : ForwardingDriver::ibsta(); }
  long ibcnt() const override { return failed_ ? 0 : ForwardingDriver::ibcnt(); }

 private:
  // Every other call clears the failure.
  int through(const Forwarded& call) override {
    failed_ = false;
    return call();
  }
  bool positionAsked_ = false;
  bool failed_ = false;
};

// The status read but not the position: still a bus error, the last
// position kept.
using PositionReadTest = ServiceFixture;

TEST_F(PositionReadTest, AFailedPositionReadIsABusError) {
  PositionReadFailing driver(monitor);
  serviceDriver = &driver;
  makeService();
  ASSERT_TRUE(service->setCounter(1, 250));
  run(milliseconds(0));
  driver.failing = true;
  run(milliseconds(1000));

  const AxisSnapshot s = service->latest(1);
  EXPECT_EQ(s.status, text::kStoppage);
  EXPECT_TRUE(s.busError);
  EXPECT_EQ(s.position, 250);
  driver.failing = false;
  run(milliseconds(1000));
  EXPECT_FALSE(service->latest(1).busError);
  service.reset();  // before the driver it is made on
}

// A reply the controller holds from a query this service did not read (as a
// service before it, or another program, leaves one): the refresh that meets
// it throws it away, counts it and clears the device, and every position
// reads right from then on.
TEST_F(PositionReadTest, AReplyLeftInTheControllerIsThrownAwayAndCounted) {
  makeService();
  ASSERT_TRUE(service->setCounter(1, 111));
  ASSERT_TRUE(service->setCounter(2, -222));
  run(milliseconds(0));
  EXPECT_EQ(service->latest(1).replyFaults, 0u);
  stage->receive("?Y1\r\n");  // its reply stays unread
  run(milliseconds(2000));
  for (int axis = 1; axis <= 2; ++axis) {
    SCOPED_TRACE(axis);
    const AxisSnapshot s = service->latest(axis);
    EXPECT_EQ(s.replyFaults, 1u);
    EXPECT_EQ(s.position, axis == 1 ? 111 : -222);
    EXPECT_EQ(s.status, text::kStoppage);
    EXPECT_FALSE(s.busError);
  }
  EXPECT_GE(bus.callCount(Call::kIbclr), 1);
}

// The SRQ test failing ends the wait, as in the panel.
TEST_F(BusErrorTest, FailedSrqTestEndsTheWait) {
  ASSERT_TRUE(service->startStep(1, kSpeeds, 9999999));
  run(milliseconds(100));
  ASSERT_EQ(service->latest(1).motion, Motion::kStep);
  bus.failNextCall(Call::kIbwait);
  run(milliseconds(2));
  EXPECT_EQ(service->latest(1).motion, Motion::kNone);
  // The axis still runs; it counts as moving and is followed.
  EXPECT_TRUE(service->latest(1).moving);
  EXPECT_TRUE(stage->moving(0));
}

// With every poll failing the end-of-move request is never read: once the
// axis has stood for the grace time, its wait ends all the same.
TEST_F(BusErrorTest, LostRequestEndsTheWaitAfterTheGrace) {
  timing.lostRequestGrace = milliseconds(1000);
  makeService();
  ASSERT_TRUE(service->startStep(1, kSpeeds, 100));
  run(milliseconds(0));
  bus.failEveryCall(Call::kIbrsp);
  ASSERT_TRUE(runUntil([&] { return !stage->moving(0); }, milliseconds(2000)));
  run(milliseconds(900));
  EXPECT_EQ(service->latest(1).motion, Motion::kStep);
  run(milliseconds(200));
  EXPECT_EQ(service->latest(1).motion, Motion::kNone);
  EXPECT_EQ(service->latest(1).position, 100);
}

struct ConnectCase {
  const char* name;
  std::function<void(ServiceFixture&)> arrange;
  const char* status;
};

void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class ConnectFailureTest : public ServiceFixture,
                           public ::testing::WithParamInterface<ConnectCase> {};

// A controller that cannot be reached: the link's text on every axis, and
// every operation but stop refused with nothing sent.
TEST_P(ConnectFailureTest, ReportsAndRefuses) {
  const ConnectCase& c = GetParam();
  makeService();
  c.arrange(*this);
  ASSERT_TRUE(service->reconnect());
  run(milliseconds(100));
  takeCalls();

  for (int axis = 1; axis <= 4; ++axis) {
    const AxisSnapshot s = service->latest(axis);
    EXPECT_EQ(s.status, c.status);
    EXPECT_FALSE(s.axisStatus) << "no status was read";
    EXPECT_TRUE(s.busError);
    EXPECT_FALSE(s.connected || s.selectable || s.stageConnected);
  }
  EXPECT_EQ(service->startStep(1, kSpeeds, 5).refusal, Refusal::kNotConnected);
  EXPECT_EQ(service->jog(2, kSpeeds, Direction::kPlus).refusal, Refusal::kNotConnected);
  EXPECT_EQ(service->setCounter(3, 5).refusal, Refusal::kNotConnected);
  EXPECT_NE(service->startOrigin(4, kSpeeds, 0).reason.find("not connected"), std::string::npos);
  run(milliseconds(2000));
  for (const std::string& call : takeCalls()) EXPECT_EQ(call.find("ibwrt"), std::string::npos);

  // Reachable again: a reconnection reads the axes.
  bus.clearFaults();
  bus.attachDevice(0, kAddress, stage);
  ASSERT_TRUE(service->reconnect());
  run(milliseconds(0));
  EXPECT_EQ(service->latest(1).status, text::kStoppage);
  EXPECT_TRUE(service->latest(1).connected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectFailureTest,
    ::testing::Values(
        ConnectCase{"NoDeviceAtTheAddress",
                    [](ServiceFixture& f) { f.bus.detachDevice(0, ServiceFixture::kAddress); },
                    text::kDeviceNotFound},
        ConnectCase{"BoardNotFound", [](ServiceFixture& f) { f.bus.failEveryCall(Call::kIbfind); },
                    text::kBoardNotFound},
        ConnectCase{"DeviceRefused", [](ServiceFixture& f) { f.bus.failEveryCall(Call::kIbdev); },
                    text::kConnectionError}),
    [](const ::testing::TestParamInfo<ConnectCase>& p) { return std::string(p.param.name); });

// No system driver could be loaded: every call fails.
TEST(FailingDriverTest, ReportsTheMissingBoard) {
  bus::FailingDriver driver;
  timing::ManualClock clock;
  StageService service(driver, 0, 7, clock);
  service.runFor(milliseconds(3000));
  EXPECT_EQ(service.latest(4).status, text::kBoardNotFound);
  EXPECT_TRUE(service.latest(4).busError);
  EXPECT_TRUE(service.stop());  // the stop command is always tried
  service.runFor(milliseconds(1));
}

// Refused input: the reason names the fault, and nothing goes to the bus.
struct RefusalCase {
  const char* name;
  std::function<Result(StageService&)> operate;
  Refusal refusal;
  const char* reasonPart;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public ServiceFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, SendsNothing) {
  const RefusalCase& c = GetParam();
  stageConfig.axisFitted[2] = false;      // axis 3: "Axis selection is impossible."
  stageConfig.stageConnected[3] = false;  // axis 4: "The stage has not been connected."
  makeService();
  ASSERT_TRUE(service->startStep(1, kSpeeds, 9999999));  // axis 1 moves
  run(milliseconds(10));
  takeLines();

  const Result result = c.operate(*service);
  EXPECT_EQ(result.refusal, c.refusal) << result.reason;
  EXPECT_FALSE(result);
  EXPECT_NE(result.reason.find(c.reasonPart), std::string::npos) << result.reason;
  run(milliseconds(100));
  EXPECT_EQ(takeCommandLines(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        RefusalCase{"AxisZero", [](StageService& s) { return s.startStep(0, kSpeeds, 1); },
                    Refusal::kAxisOutOfRange, "axis 0 is outside 1 to 4"},
        RefusalCase{"AxisFive", [](StageService& s) { return s.jog(5, kSpeeds, Direction::kPlus); },
                    Refusal::kAxisOutOfRange, "axis 5"},
        RefusalCase{"StepTooFar", [](StageService& s) { return s.startStep(2, kSpeeds, 10000000); },
                    Refusal::kAmountOutOfRange, "movement amount 10000000"},
        RefusalCase{"StepTooFarBack",
                    [](StageService& s) { return s.startStep(2, kSpeeds, -10000000); },
                    Refusal::kAmountOutOfRange, "-10000000 is outside -9999999 to 9999999"},
        RefusalCase{"StepOfTheLowestCount",
                    [](StageService& s) { return s.startStep(2, kSpeeds, INT32_MIN); },
                    Refusal::kAmountOutOfRange, "-2147483648"},
        RefusalCase{"InitialSpeedNegative",
                    [](StageService& s) {
                      return s.startStep(2, {-1, 200, 1000}, 1);
                    },
                    Refusal::kInitialSpeed, "initial speed -1 is outside 0 to 9999"},
        RefusalCase{"InitialSpeedHigh",
                    [](StageService& s) {
                      return s.jog(2, {10000, 200, 1000}, Direction::kPlus);
                    },
                    Refusal::kInitialSpeed, "10000"},
        RefusalCase{"JogRateZero",
                    [](StageService& s) {
                      return s.jog(2, {100, 0, 1000}, Direction::kPlus);
                    },
                    Refusal::kRate, "acceleration rate 0 is outside 1 to 9999"},
        RefusalCase{"RateHigh",
                    [](StageService& s) {
                      return s.startOrigin(2, {1, 10000, 1}, 0);
                    },
                    Refusal::kRate, "10000"},
        RefusalCase{"SpeedZero",
                    [](StageService& s) {
                      return s.startStep(2, {1, 1, 0}, 1);
                    },
                    Refusal::kDrivingSpeed, "driving speed 0 is outside 1 to 240000"},
        RefusalCase{"SpeedHigh",
                    [](StageService& s) {
                      return s.jog(2, {1, 1, 240001}, Direction::kMinus);
                    },
                    Refusal::kDrivingSpeed, "240001"},
        RefusalCase{"OriginTypeFive", [](StageService& s) { return s.startOrigin(2, kSpeeds, 4); },
                    Refusal::kOriginType, "origin type 4 is outside 0 to 3"},
        RefusalCase{"OriginTypeNegative",
                    [](StageService& s) { return s.startOrigin(2, kSpeeds, -1); },
                    Refusal::kOriginType, "-1"},
        RefusalCase{"CounterTooHigh", [](StageService& s) { return s.setCounter(2, 10000000); },
                    Refusal::kCounterOutOfRange, "counter value 10000000"},
        RefusalCase{"StepWhileMoving", [](StageService& s) { return s.startStep(1, kSpeeds, 1); },
                    Refusal::kAxisMoving, "axis 1 is moving"},
        RefusalCase{"CounterWhileMoving", [](StageService& s) { return s.setCounter(1, 0); },
                    Refusal::kAxisMoving, "moving"},
        RefusalCase{"JogWhileMoving",
                    [](StageService& s) { return s.jog(1, kSpeeds, Direction::kPlus); },
                    Refusal::kAxisMoving, "moving"},
        RefusalCase{"ReconnectWhileMoving", [](StageService& s) { return s.reconnect(); },
                    Refusal::kAxisMoving, "moving"},
        RefusalCase{"AxisNotFitted", [](StageService& s) { return s.startStep(3, kSpeeds, 1); },
                    Refusal::kAxisNotSelectable, "Axis selection is impossible."},
        RefusalCase{"StageNotConnected",
                    [](StageService& s) { return s.startOrigin(4, kSpeeds, 0); },
                    Refusal::kStageNotConnected, "The stage has not been connected."},
        // Input faults come before the state of the axis, as the checks say.
        RefusalCase{"CheckSpeedOfAMovingAxis",
                    [](StageService& s) {
                      return s.checkStep(1, {1, 1, 0}, 1);
                    },
                    Refusal::kDrivingSpeed, "driving speed"},
        RefusalCase{"KeptSpeedsChecked",
                    [](StageService& s) {
                      return s.setSpeedProfile(2, {1, 1, 0});
                    },
                    Refusal::kDrivingSpeed, "driving speed"}),
    [](const ::testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.name); });

TEST_F(BusErrorTest, ShutdownStopsAMovingAxisAndTakesTheUnitsOffline) {
  ASSERT_TRUE(service->jog(2, kSpeeds, Direction::kPlus));
  run(milliseconds(100));
  takeLines();
  takeCalls();

  service->shutdown();

  EXPECT_EQ(takeLines(), (Lines{"E"}));
  const Lines calls = takeCalls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_NE(calls[calls.size() - 2].find("ibonl"), std::string::npos);
  EXPECT_NE(calls.back().find("ibonl"), std::string::npos);
  EXPECT_TRUE(bus.openDescriptors().empty());
  EXPECT_FALSE(stage->moving(1) && service->latest(2).connected);
  EXPECT_FALSE(service->latest(2).connected);
  EXPECT_EQ(service->jog(2, kSpeeds, Direction::kPlus).refusal, Refusal::kNotRunning);
  EXPECT_EQ(service->stop().refusal, Refusal::kNotRunning);
  service->shutdown();  // once is enough
}

TEST_F(BusErrorTest, ShutdownAtRestSendsNoStop) {
  run(milliseconds(100));
  takeLines();
  service->shutdown();
  EXPECT_EQ(takeLines(), Lines{});
  EXPECT_TRUE(bus.openDescriptors().empty());
}

}  // namespace
}  // namespace service
