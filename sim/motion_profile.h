#pragma once

#include <vector>

namespace sim {

// The distance of one move over time, in pulses and seconds from its start:
// a run of segments of constant acceleration. A move without an end has a
// last segment of infinite duration.
class MotionProfile {
 public:
  struct Segment {
    double duration;  // s
    double speed;     // pps at the segment's start
    double accel;     // pps per s
  };

  // From `lSpeed` up to `fSpeed` in `rampMs`, on, and back down to `lSpeed`,
  // covering `distance` pulses (infinity: never ends). Without a ramp
  // (rampMs 0, or lSpeed not below fSpeed) the whole move runs at fSpeed.
  // Too short for the full ramps, the move turns back down half way.
  static MotionProfile Trapezoid(double lSpeed, double rampMs, double fSpeed, double distance);
  // `distance` pulses at one speed.
  static MotionProfile Constant(double speed, double distance);
  // The acceleration of the ramps of Trapezoid (0 when it has none).
  static double RampAccel(double lSpeed, double rampMs, double fSpeed);

  double duration() const;
  double distance() const;
  double distanceAt(double t) const;
  double speedAt(double t) const;
  // The time at which `s` pulses have been covered (s up to distance()).
  double timeAt(double s) const;
  bool deceleratingAt(double t) const;

  // Ends the move at time t.
  void truncateAt(double t);
  // From time t on, slows down at `decel` to `floorSpeed` and then stops; at
  // once when decel is 0. A move already slowing down keeps its course.
  void stopAlongRamp(double t, double decel, double floorSpeed);

 private:
  std::vector<Segment> segments_;
};

}  // namespace sim
