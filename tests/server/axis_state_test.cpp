/*
 * Checks how one axis snapshot becomes what a client sees: a state, the qualities of the position
 * and the other readings, a status text, and the queue of snapshots waiting to be sent. The tests
 * begin from the same healthy resting snapshot and change fields on it, so an expected value
 * follows from the fields changed. The last two tests carry one snapshot through a sequence of
 * changes, so the order of their steps matters. No service, bus or thread runs here.
 */
#include "server/axis_state.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <vector>

namespace server {
namespace {

using controller::AxisStatus;
using service::AxisSnapshot;

// The axis reads `status`, as the service publishes a reading.
void read(AxisSnapshot& s, AxisStatus status) {
  // The code and its text are set as a pair; a test that changed just one would hold a reading
  // that contradicts itself.
  s.axisStatus = status;
  s.status = controller::StatusText(status);
}

// The flags set here are what it takes to be kOn with valid qualities: a default snapshot gives
// kInit instead. Fields not named keep their defaults.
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
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(AxisSnapshot&);
    AxisState state;
    Quality position;
    Quality reading;
  };
  // The rows with two causes fix the precedence: a bus error outranks both moving and a limit, and
  // moving outranks a limit. With ccwLimit and moving both set the result is kMoving and
  // kChanging, not kAlarm. A limit alone marks just the position, while a bus error or a lost
  // connection makes both qualities invalid.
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
         // Starting from the default snapshot, which alone gives kInit, shows that the error also
         // outranks not having been read.
         s = AxisSnapshot{};
         s.busError = true;
       }, AxisState::kFault, Q::kInvalid, Q::kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh snapshot for each row, so that no change leaks into the next.
    AxisSnapshot s = atRest();
    c.change(s);
    EXPECT_EQ(StateOf(s), c.state);
    EXPECT_EQ(PositionQuality(s), c.position);
    EXPECT_EQ(ReadingQuality(s), c.reading);
  }
}

TEST(AxisState, EveryRefusalHasAReasonOfItsOwn) {
  using service::Refusal;
  // Listed by hand: a refusal added to the enum is not checked until it is added here too.
  const Refusal all[] = {Refusal::kAxisOutOfRange,   Refusal::kAmountOutOfRange,
                         Refusal::kInitialSpeed,     Refusal::kRate,
                         Refusal::kDrivingSpeed,     Refusal::kOriginType,
                         Refusal::kAxisMoving,       Refusal::kNotConnected,
                         Refusal::kAxisNotSelectable, Refusal::kStageNotConnected,
                         Refusal::kCounterOutOfRange, Refusal::kNotRunning,
                         Refusal::kNoAnswer,         Refusal::kStopNotDelivered,
                         Refusal::kBusFailure,       Refusal::kBeyondLimit,
                         Refusal::kNotFinite,        Refusal::kBadSign,
                         Refusal::kBadStepPerUnit};
  std::set<std::string> seen;
  for (Refusal r : all) {
    const std::string reason = RefusalReason(r);
    EXPECT_FALSE(reason.empty());
    // The insert reports false for a text already in the set, so two refusals sharing a reason
    // fail here.
    EXPECT_TRUE(seen.insert(reason).second) << reason;
  }
  EXPECT_EQ(RefusalReason(Refusal::kAxisMoving), "AxisMoving");
  // The motor's settings keep the reasons their writes always had.
  EXPECT_EQ(RefusalReason(Refusal::kNotFinite), "NotFinite");
  EXPECT_EQ(RefusalReason(Refusal::kBadSign), "BadSign");
  EXPECT_EQ(RefusalReason(Refusal::kBadStepPerUnit), "BadStepPerUnit");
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
  // The moving flag is still set from above, so the limit is reported as the last reading.
  read(s, AxisStatus::kCwLimitDetection);  // a jog off the limit
  EXPECT_EQ(StatusOf(s), "Moving (last read: CW limit detection)");
  read(s, AxisStatus::kReceivingError);
  // The moving flag is set here as well, yet the error text comes without the "Moving" wrapper.
  s.busError = true;  // FAULT: the error as it is
  EXPECT_EQ(StatusOf(s), "GPIB receiving error has occurred.");
}

// The event thread may come late: positions in between may go, a change of
// state never does, so a short move's MOVING still reaches subscribers.
TEST(AxisState, WaitingSnapshotsKeepEveryChangeOfState) {
  std::deque<AxisSnapshot> waiting;
  AxisSnapshot s = atRest();
  PostSnapshot(waiting, s);
  s.moving = true;  // the move's command went out
  ++s.sequence;
  PostSnapshot(waiting, s);
  read(s, AxisStatus::kInOperation);
  // These three differ in position and sequence alone, so they collapse into one waiting entry.
  // The earlier moving snapshot has the same state but still reads kStoppage, and stays separate:
  // six posts leave four entries.
  for (int position : {10, 20, 30}) {
    s.position = position;
    ++s.sequence;
    PostSnapshot(waiting, s);
  }
  s.moving = false;  // at its target
  read(s, AxisStatus::kStoppage);
  ++s.sequence;
  PostSnapshot(waiting, s);
  std::vector<AxisState> states;
  for (const AxisSnapshot& w : waiting) states.push_back(StateOf(w));
  EXPECT_EQ(states, (std::vector<AxisState>{AxisState::kOn, AxisState::kMoving,
                                            AxisState::kMoving, AxisState::kOn}));
  // An assertion, since the index below needs at least three entries.
  ASSERT_EQ(waiting.size(), 4u);
  EXPECT_EQ(waiting[2].position, 30);  // the latest of the run in operation

  waiting.clear();
  // The state alternates at each post, so no two neighbours can merge. Twice the maximum is
  // posted, and the bound holds even against changes of state, with the newest snapshot kept at
  // the back.
  for (std::size_t i = 0; i < 2 * kMaxWaitingSnapshots; ++i) {
    s.moving = i % 2 == 0;
    ++s.sequence;
    PostSnapshot(waiting, s);
  }
  EXPECT_EQ(waiting.size(), kMaxWaitingSnapshots);
  EXPECT_EQ(waiting.back().sequence, s.sequence);
}

}  // namespace
}  // namespace server
