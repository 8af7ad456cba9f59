#include "server/axis_state.h"

#include "controller/axis_status.h"

namespace server {

AxisState StateOf(const service::AxisSnapshot& s) {
  if (s.busError || (s.refreshed && !s.connected)) return AxisState::kFault;
  if (!s.refreshed) return AxisState::kInit;
  if (!s.stageConnected || !s.selectable) return AxisState::kDisable;
  if (s.moving) return AxisState::kMoving;
  if (s.cwLimit || s.ccwLimit) return AxisState::kAlarm;
  return AxisState::kOn;
}

std::string StatusOf(const service::AxisSnapshot& s) {
  if (StateOf(s) != AxisState::kMoving || s.axisStatus == controller::AxisStatus::kInOperation) {
    return s.status;
  }
  return "Moving (last read: " + s.status + ")";
}

Quality ReadingQuality(const service::AxisSnapshot& s) {
  return s.busError || !s.connected || !s.refreshed ? Quality::kInvalid : Quality::kValid;
}

Quality PositionQuality(const service::AxisSnapshot& s) {
  if (ReadingQuality(s) == Quality::kInvalid) return Quality::kInvalid;
  if (s.moving) return Quality::kChanging;  // also off a limit, as the state says
  if (s.cwLimit || s.ccwLimit) return Quality::kAlarm;
  return Quality::kValid;
}

namespace {

bool sameEvents(const service::AxisSnapshot& a, const service::AxisSnapshot& b) {
  return StateOf(a) == StateOf(b) && StatusOf(a) == StatusOf(b) &&
         PositionQuality(a) == PositionQuality(b) && ReadingQuality(a) == ReadingQuality(b) &&
         a.homeLimit == b.homeLimit && a.cwLimit == b.cwLimit && a.ccwLimit == b.ccwLimit;
}

}  // namespace

void PostSnapshot(std::deque<service::AxisSnapshot>& waiting,
                  const service::AxisSnapshot& snapshot) {
  if (!waiting.empty() && sameEvents(waiting.back(), snapshot)) {
    waiting.back() = snapshot;
    return;
  }
  waiting.push_back(snapshot);
  if (waiting.size() > kMaxWaitingSnapshots) waiting.pop_front();
}

std::string RefusalReason(service::Refusal refusal) {
  using service::Refusal;
  switch (refusal) {
    case Refusal::kNone: return "Accepted";
    case Refusal::kAxisOutOfRange: return "AxisOutOfRange";
    case Refusal::kAmountOutOfRange: return "AmountOutOfRange";
    case Refusal::kInitialSpeed: return "InitialSpeedOutOfRange";
    case Refusal::kRate: return "RateOutOfRange";
    case Refusal::kDrivingSpeed: return "DrivingSpeedOutOfRange";
    case Refusal::kOriginType: return "OriginTypeOutOfRange";
    case Refusal::kAxisMoving: return "AxisMoving";
    case Refusal::kNotConnected: return "NotConnected";
    case Refusal::kAxisNotSelectable: return "AxisNotSelectable";
    case Refusal::kStageNotConnected: return "StageNotConnected";
    case Refusal::kCounterOutOfRange: return "CounterOutOfRange";
    case Refusal::kNotRunning: return "NotRunning";
    case Refusal::kNoAnswer: return "NoAnswer";
    case Refusal::kStopNotDelivered: return "StopNotDelivered";
    case Refusal::kBusFailure: return "BusFailure";
    case Refusal::kBeyondLimit: return "BeyondLimit";
    case Refusal::kNotFinite: return "NotFinite";
    case Refusal::kBadSign: return "BadSign";
    case Refusal::kBadStepPerUnit: return "BadStepPerUnit";
  }
  return "Refused";
}

}  // namespace server
