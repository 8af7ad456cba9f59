#include "service/service_types.h"

namespace service {

const char* RefusalName(Refusal refusal) {
  switch (refusal) {
    case Refusal::kNone:
      return "accepted";
    case Refusal::kAxisOutOfRange:
      return "axis out of range";
    case Refusal::kAmountOutOfRange:
      return "movement amount out of range";
    case Refusal::kInitialSpeed:
      return "initial speed out of range";
    case Refusal::kRate:
      return "acceleration rate out of range";
    case Refusal::kDrivingSpeed:
      return "driving speed out of range";
    case Refusal::kOriginType:
      return "origin type out of range";
    case Refusal::kAxisMoving:
      return "axis moving";
    case Refusal::kNotConnected:
      return "not connected";
    case Refusal::kAxisNotSelectable:
      return "axis not selectable";
    case Refusal::kStageNotConnected:
      return "stage not connected";
    case Refusal::kCounterOutOfRange:
      return "counter value out of range";
    case Refusal::kNotRunning:
      return "service not running";
  }
  return "unknown";
}

}  // namespace service
