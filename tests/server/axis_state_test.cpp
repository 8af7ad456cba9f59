#include "server/axis_state.h"

#include <gtest/gtest.h>

#include <set>

namespace server {
namespace {

using service::AxisSnapshot;

AxisSnapshot atRest() {
  AxisSnapshot s;
  s.axis = 1;
  s.status = "Stoppage";
  s.connected = true;
  s.stageConnected = true;
  s.selectable = true;
  s.refreshed = true;
  s.sequence = 1;
  return s;
}

TEST(AxisState, FollowsTheSnapshotInOrderOfWeight) {
  struct Case {
    const char* name;
    void (*change)(AxisSnapshot&);
    AxisState state;
  };
  const Case cases[] = {
      {"at rest", [](AxisSnapshot&) {}, AxisState::kOn},
      {"origin sensor", [](AxisSnapshot& s) { s.homeLimit = true; }, AxisState::kOn},
      {"moving", [](AxisSnapshot& s) { s.moving = true; }, AxisState::kMoving},
      {"CW limit", [](AxisSnapshot& s) { s.cwLimit = true; }, AxisState::kAlarm},
      {"CCW limit", [](AxisSnapshot& s) { s.ccwLimit = true; }, AxisState::kAlarm},
      {"moving off a limit", [](AxisSnapshot& s) { s.ccwLimit = s.moving = true; },
       AxisState::kMoving},
      {"stage not connected", [](AxisSnapshot& s) { s.stageConnected = false; },
       AxisState::kDisable},
      {"axis not selectable", [](AxisSnapshot& s) { s.selectable = false; },
       AxisState::kDisable},
      {"bus error", [](AxisSnapshot& s) { s.busError = true; }, AxisState::kFault},
      {"bus error while moving", [](AxisSnapshot& s) { s.busError = s.moving = true; },
       AxisState::kFault},
      {"not connected", [](AxisSnapshot& s) { s.connected = false; }, AxisState::kFault},
      {"not read yet", [](AxisSnapshot& s) { s = AxisSnapshot{}; }, AxisState::kInit},
      {"connecting failed", [](AxisSnapshot& s) {
         s = AxisSnapshot{};
         s.busError = true;
       }, AxisState::kFault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AxisSnapshot s = atRest();
    c.change(s);
    EXPECT_EQ(StateOf(s), c.state);
  }
}

TEST(AxisState, EveryRefusalHasAReasonOfItsOwn) {
  using service::Refusal;
  const Refusal all[] = {Refusal::kAxisOutOfRange,   Refusal::kAmountOutOfRange,
                         Refusal::kInitialSpeed,     Refusal::kRate,
                         Refusal::kDrivingSpeed,     Refusal::kOriginType,
                         Refusal::kAxisMoving,       Refusal::kNotConnected,
                         Refusal::kAxisNotSelectable, Refusal::kStageNotConnected,
                         Refusal::kCounterOutOfRange, Refusal::kNotRunning};
  std::set<std::string> seen;
  for (Refusal r : all) {
    const std::string reason = RefusalReason(r);
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(seen.insert(reason).second) << reason;
  }
  EXPECT_EQ(RefusalReason(Refusal::kAxisMoving), "AxisMoving");
}

}  // namespace
}  // namespace server
