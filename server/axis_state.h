#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "service/stage_service.h"

namespace server {

// The device state of an axis, as a motor's clients know it.
enum class AxisState {
  kInit,     // nothing read from the controller yet
  kOn,       // at rest
  kMoving,   // the axis reads "In operation", or a move of the service runs
  kAlarm,    // at the CW or the CCW limit
  kDisable,  // the stage is not connected, or the axis cannot be selected
  kFault,    // a bus error, or the controller could not be reached
};

AxisState StateOf(const service::AxisSnapshot& snapshot);

// The device's status: the snapshot's status text, but while the state is
// MOVING and the controller has not been read "In operation" (a move just
// accepted, or one that a stop runs down) "Moving (last read: Stoppage)",
// so that State and Status agree from the moment a move is accepted.
std::string StatusOf(const service::AxisSnapshot& snapshot);

// The quality of a value read from the controller, as Tango clients take it.
enum class Quality {
  kValid,
  kInvalid,   // not read from the controller now: a bus error, not connected, nothing read yet
  kChanging,  // the axis moves
  kAlarm,     // at the CW or the CCW limit (the origin sensor is no alarm)
};

// The position's: invalid, else changing, else alarm, else valid.
Quality PositionQuality(const service::AxisSnapshot& snapshot);
// Any other reading's (the limit switches): invalid or valid.
Quality ReadingQuality(const service::AxisSnapshot& snapshot);

// Snapshots on their way to a device's event thread. One that shows the
// same state, status, limit switches and position quality as the last one
// waiting takes its place (only the latest position counts); any other is
// queued behind it, so that a short move's MOVING is pushed even when the
// event thread comes late. At most kMaxWaitingSnapshots wait: the oldest
// goes first.
inline constexpr std::size_t kMaxWaitingSnapshots = 64;
void PostSnapshot(std::deque<service::AxisSnapshot>& waiting,
                  const service::AxisSnapshot& snapshot);

// The reason of the Tango error for a refusal: "AxisMoving", ...
std::string RefusalReason(service::Refusal refusal);

}  // namespace server
