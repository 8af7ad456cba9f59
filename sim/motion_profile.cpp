#include "sim/motion_profile.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sim {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double segmentDistance(const MotionProfile::Segment& seg, double t) {
  return seg.speed * t + 0.5 * seg.accel * t * t;
}

// Time within a segment at which it has covered `s` (0 <= s <= its length).
double segmentTime(const MotionProfile::Segment& seg, double s) {
  if (s <= 0) return 0;
  const double disc = std::max(0.0, seg.speed * seg.speed + 2 * seg.accel * s);
  const double denom = seg.speed + std::sqrt(disc);
  if (denom <= 0) return seg.duration;
  return std::min(seg.duration, 2 * s / denom);
}

}  // namespace

double MotionProfile::RampAccel(double lSpeed, double rampMs, double fSpeed) {
  if (rampMs <= 0 || lSpeed >= fSpeed) return 0;
  return (fSpeed - lSpeed) / (rampMs / 1000.0);
}

MotionProfile MotionProfile::Trapezoid(double lSpeed, double rampMs, double fSpeed,
                                       double distance) {
  const double accel = RampAccel(lSpeed, rampMs, fSpeed);
  if (accel == 0) return Constant(fSpeed, distance);
  MotionProfile p;
  const double rampTime = rampMs / 1000.0;
  const double rampDistance = (lSpeed + fSpeed) / 2 * rampTime;
  if (std::isinf(distance)) {
    p.segments_ = {{rampTime, lSpeed, accel}, {kInf, fSpeed, 0}};
  } else if (2 * rampDistance <= distance) {
    p.segments_ = {{rampTime, lSpeed, accel},
                   {(distance - 2 * rampDistance) / fSpeed, fSpeed, 0},
                   {rampTime, fSpeed, -accel}};
  } else {
    const double peak = std::sqrt(lSpeed * lSpeed + accel * distance);
    const double half = (peak - lSpeed) / accel;
    p.segments_ = {{half, lSpeed, accel}, {half, peak, -accel}};
  }
  return p;
}

MotionProfile MotionProfile::Constant(double speed, double distance) {
  MotionProfile p;
  if (speed > 0) p.segments_ = {{distance / speed, speed, 0}};
  return p;
}

double MotionProfile::duration() const {
  double total = 0;
  for (const Segment& seg : segments_) total += seg.duration;
  return total;
}

double MotionProfile::distance() const {
  double total = 0;
  for (const Segment& seg : segments_) {
    total += std::isinf(seg.duration) ? kInf : segmentDistance(seg, seg.duration);
  }
  return total;
}

double MotionProfile::distanceAt(double t) const {
  double total = 0;
  for (const Segment& seg : segments_) {
    if (t <= seg.duration) return total + segmentDistance(seg, std::max(0.0, t));
    total += segmentDistance(seg, seg.duration);
    t -= seg.duration;
  }
  return total;
}

double MotionProfile::speedAt(double t) const {
  for (const Segment& seg : segments_) {
    if (t < seg.duration) return seg.speed + seg.accel * std::max(0.0, t);
    t -= seg.duration;
  }
  return 0;
}

double MotionProfile::timeAt(double s) const {
  double elapsed = 0;
  for (const Segment& seg : segments_) {
    const double length = std::isinf(seg.duration) ? kInf : segmentDistance(seg, seg.duration);
    if (s <= length) return elapsed + segmentTime(seg, s);
    s -= length;
    elapsed += seg.duration;
  }
  return elapsed;
}

bool MotionProfile::deceleratingAt(double t) const {
  for (const Segment& seg : segments_) {
    if (t < seg.duration) return seg.accel < 0;
    t -= seg.duration;
  }
  return false;
}

void MotionProfile::truncateAt(double t) {
  std::vector<Segment> kept;
  for (const Segment& seg : segments_) {
    if (t <= 0) break;
    kept.push_back({std::min(seg.duration, t), seg.speed, seg.accel});
    t -= seg.duration;
  }
  segments_ = std::move(kept);
}

void MotionProfile::stopAlongRamp(double t, double decel, double floorSpeed) {
  if (t >= duration() || deceleratingAt(t)) return;
  const double speed = speedAt(t);
  truncateAt(t);
  if (decel > 0 && speed > floorSpeed) {
    segments_.push_back({(speed - floorSpeed) / decel, speed, -decel});
  }
}

}  // namespace sim
