#pragma once

#include "sim/motion_profile.h"

namespace bench {

// The step move the wait benchmarks wait for: about two seconds.
inline constexpr double kLSpeed = 100;
inline constexpr double kRampMs = 200;
inline constexpr double kFSpeed = 1000;
inline constexpr long kPulses = 1820;  // 2 x 110 pulses of ramps + 1.6 s at full speed

inline double TwoSecondMoveSeconds() {
  return sim::MotionProfile::Trapezoid(kLSpeed, kRampMs, kFSpeed, kPulses).duration();
}

}  // namespace bench
