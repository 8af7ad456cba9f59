#pragma once

#include <ctime>
#include <string>

#include "controller/command_set.h"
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

// The drive command of that move on axis 1.
inline std::string TwoSecondMoveCommand() {
  const auto text = [](double value) { return std::to_string(static_cast<long>(value)); };
  return controller::StepDriveCommand(
      1, controller::SpeedTexts{text(kLSpeed), text(kRampMs), text(kFSpeed)},
      std::to_string(kPulses), 0);
}

// Processor seconds the calling thread has used: the waiting thread's share,
// apart from a simulated adapter or gateway serving it on a thread of its own.
inline double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace bench
