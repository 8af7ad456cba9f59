#include "server/axis_state.h"

#include <gtest/gtest.h>

#include <set>

namespace server {
namespace {

using controller::AxisStatus;
using service::AxisSnapshot;

// The axis reads `status`, as the service publishes a reading.
void read(AxisSnapshot& s, AxisStatus status) {
  s.axisStatus = status;
  s.status = controller::StatusText(status);
}

AxisSnapshot atRest() {
  AxisSnapshot s;
  s.axis = 1;
  read(s, AxisStatus::kStoppage);
  s.connected = true;
  s.stageConnected = true;
  s.selectable = true;
  s.refreshed = true;
  s.sequence = 1;
  return s;
}

// The state, and the qualities the position and the other readings carry.
TEST(AxisState, FollowsTheSnapshotInOrderOfWeight) {
  using Q = Quality;
  struct Case {
    const char* name;
    void (*change)(AxisSnapshot&);
    AxisState state;
    Quality position;
    Quality reading;
  };
  const Case cases[] = {
      {"at rest", [](AxisSnapshot&) {}, AxisState::kOn, Q::kValid, Q::kValid},
      {"origin sensor", [](AxisSnapshot& s) { s.homeLimit = true; }, AxisState::kOn, Q::kValid,
       Q::kValid},
      {"moving", [](AxisSnapshot& s) { s.moving = true; }, AxisState::kMoving, Q::kChanging,
       Q::kValid},
      {"CW limit", [](AxisSnapshot& s) { s.cwLimit = true; }, AxisState::kAlarm, Q::kAlarm,
       Q::kValid},
      {"CCW limit", [](AxisSnapshot& s) { s.ccwLimit = true; }, AxisState::kAlarm, Q::kAlarm,
       Q::kValid},
      {"moving off a limit", [](AxisSnapshot& s) { s.ccwLimit = s.moving = true; },
       AxisState::kMoving, Q::kChanging, Q::kValid},
      {"stage not connected", [](AxisSnapshot& s) { s.stageConnected = false; },
       AxisState::kDisable, Q::kValid, Q::kValid},
      {"axis not selectable", [](AxisSnapshot& s) { s.selectable = false; },
       AxisState::kDisable, Q::kValid, Q::kValid},
      {"bus error", [](AxisSnapshot& s) { s.busError = true; }, AxisState::kFault, Q::kInvalid,
       Q::kInvalid},
      {"bus error while moving", [](AxisSnapshot& s) { s.busError = s.moving = true; },
       AxisState::kFault, Q::kInvalid, Q::kInvalid},
      {"bus error at a limit", [](AxisSnapshot& s) { s.busError = s.cwLimit = true; },
       AxisState::kFault, Q::kInvalid, Q::kInvalid},
      {"not connected", [](AxisSnapshot& s) { s.connected = false; }, AxisState::kFault,
       Q::kInvalid, Q::kInvalid},
      {"not read yet", [](AxisSnapshot& s) { s = AxisSnapshot{}; }, AxisState::kInit,
       Q::kInvalid, Q::kInvalid},
      {"connecting failed", [](AxisSnapshot& s) {
         s = AxisSnapshot{};
         s.busError = true;
       }, AxisState::kFault, Q::kInvalid, Q::kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AxisSnapshot s = atRest();
    c.change(s);
    EXPECT_EQ(StateOf(s), c.state);
    EXPECT_EQ(PositionQuality(s), c.position);
    EXPECT_EQ(ReadingQuality(s), c.reading);
  }
}

TEST(AxisState, EveryRefusalHasAReasonOfItsOwn) {
  using service::Refusal;
  const Refusal all[] = {Refusal::kAxisOutOfRange,   Refusal::kAmountOutOfRange,
                         Refusal::kInitialSpeed,     Refusal::kRate,
                         Refusal::kDrivingSpeed,     Refusal::kOriginType,
                         Refusal::kAxisMoving,       Refusal::kNotConnected,
                         Refusal::kAxisNotSelectable, Refusal::kStageNotConnected,
                         Refusal::kCounterOutOfRange, Refusal::kNotRunning,
                         Refusal::kNoAnswer,         Refusal::kStopNotDelivered,
                         Refusal::kBusFailure};
  std::set<std::string> seen;
  for (Refusal r : all) {
    const std::string reason = RefusalReason(r);
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(seen.insert(reason).second) << reason;
  }
  EXPECT_EQ(RefusalReason(Refusal::kAxisMoving), "AxisMoving");
}

// State and Status agree from the moment a move is accepted, before the
// controller has been read "In operation".
TEST(AxisState, StatusAgreesWithAMovingState) {
  AxisSnapshot s = atRest();
  EXPECT_EQ(StatusOf(s), "Stoppage");
  s.moving = true;  // accepted, not read yet
  EXPECT_EQ(StatusOf(s), "Moving (last read: Stoppage)");
  read(s, AxisStatus::kInOperation);
  EXPECT_EQ(StatusOf(s), "In operation");
  read(s, AxisStatus::kCwLimitDetection);  // a jog off the limit
  EXPECT_EQ(StatusOf(s), "Moving (last read: CW limit detection)");
  read(s, AxisStatus::kReceivingError);
  s.busError = true;  // FAULT: the error as it is
  EXPECT_EQ(StatusOf(s), "GPIB receiving error has occurred.");
}

}  // namespace
}  // namespace server
