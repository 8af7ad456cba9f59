#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "timing/clock.h"
#include "sim/motion_profile.h"

namespace sim {

// Where the sensors of one axis sit, in pulses of the stage's own travel.
struct AxisGeometry {
  std::int64_t ccwLimit = -20000;  // CCW limit sensor: active at and below
  std::int64_t cwLimit = 20000;    // CW limit sensor: active at and above
  std::int64_t originLow = 0;      // origin sensor: active from here ...
  std::int64_t originHigh = 9;     // ... to here, inclusive
  std::int64_t start = 3000;       // stage position at power-on; the counter reads 0 there
};

// One axis of the virtual controller. Motion is computed lazily from the time
// it started and its profile: every call passes the current time and first
// settles what has happened up to then.
class Axis {
 public:
  using Time = timing::Clock::Duration;
  static constexpr std::int64_t kBackOff = 100;  // pulses off the sensor before a search

  Axis(bool stageConnected, AxisGeometry geometry);

  // Speed profile for the following moves: initial pps, ramp ms, driving pps.
  void setProfile(double lSpeed, double rampMs, double fSpeed);
  void setOriginType(int type) { originType_ = type; }
  // Starts a move of `pulses` in `direction` (+1 CW, -1 CCW); without a
  // count it runs until stopped or a limit. Refused while moving.
  void startMove(Time now, int direction, std::optional<std::int64_t> pulses);
  // Starts the origin search of the type set before (0..3).
  void startOriginReturn(Time now);
  // Slows down along the ramp and stops; aborts an origin search.
  void stop(Time now);
  void setCounter(Time now, std::int64_t value);

  std::int64_t counter(Time now);
  std::int64_t stagePosition(Time now);
  bool moving(Time now);
  // Byte 0 of the status reply: in operation, origin, CW and CCW limit.
  std::uint8_t statusBits(Time now);
  // True once for every motion that has ended since the last call.
  bool takeMotionEnded(Time now);

 private:
  struct Phase {
    std::int64_t target;
    bool slow;
  };
  struct Motion {
    Time start{};
    std::int64_t from = 0;
    int direction = 1;
    MotionProfile profile;
    double floorSpeed = 0;  // the profile it started with, for stopping
    double rampMs = 0;
    double topSpeed = 0;
    double limitDistance = 0;  // distance to the limit sensor ahead
    std::optional<Time> end;   // none while it runs unbounded
  };

  void settle(Time now);
  void finish();
  void begin(Time at, int direction, MotionProfile profile);
  void beginPhase(Time at, const Phase& phase);
  void stopAtLimit(Motion& m);
  std::int64_t positionOf(const Motion& m, Time at) const;

  bool stageConnected_;
  AxisGeometry geometry_;
  double lSpeed_ = 100;
  double rampMs_ = 200;
  double fSpeed_ = 1000;
  int originType_ = 0;
  std::int64_t position_;
  std::int64_t offset_;  // counter = position + offset
  std::optional<Motion> motion_;
  std::vector<Phase> phases_;  // rest of an origin search, next first
  bool originSearch_ = false;
  int endedMotions_ = 0;
};

}  // namespace sim
