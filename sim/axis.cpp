#include "sim/axis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace sim {

namespace {

double seconds(Axis::Time d) { return static_cast<double>(d.count()) / 1e9; }

Axis::Time fromSeconds(double s) {
  return Axis::Time(static_cast<Axis::Time::rep>(std::ceil(std::max(0.0, s) * 1e9)));
}

// Whole pulses covered; the small allowance keeps a move of N pulses at N
// despite rounding in the profile's arithmetic.
std::int64_t wholePulses(double distance) {
  return static_cast<std::int64_t>(std::floor(distance + 1e-6));
}

}  // namespace

Axis::Axis(bool stageConnected, AxisGeometry geometry)
    : stageConnected_(stageConnected),
      geometry_(geometry),
      position_(geometry.start),
      offset_(-geometry.start) {}

void Axis::setProfile(double lSpeed, double rampMs, double fSpeed) {
  lSpeed_ = lSpeed;
  rampMs_ = rampMs;
  fSpeed_ = fSpeed;
}

void Axis::startMove(Time now, int direction, std::optional<std::int64_t> pulses) {
  settle(now);
  if (motion_) return;
  if (!stageConnected_) {
    ++endedMotions_;
    return;
  }
  const double distance =
      pulses ? static_cast<double>(*pulses) : std::numeric_limits<double>::infinity();
  begin(now, direction, MotionProfile::Trapezoid(lSpeed_, rampMs_, fSpeed_, distance));
}

void Axis::startOriginReturn(Time now) {
  settle(now);
  if (motion_) return;
  if (!stageConnected_) {
    ++endedMotions_;
    return;
  }
  const AxisGeometry& g = geometry_;
  phases_.clear();
  switch (originType_) {
    case 0:  // CCW onto the sensor's CW edge, from beyond it
      if (position_ <= g.originHigh) phases_.push_back({g.originHigh + kBackOff, false});
      phases_.push_back({g.originHigh, false});
      break;
    case 1:  // CW onto the sensor's CCW edge, from beyond it
      if (position_ >= g.originLow) phases_.push_back({g.originLow - kBackOff, false});
      phases_.push_back({g.originLow, false});
      break;
    case 2:  // to the CCW limit, back to near the sensor, slowly onto its CCW edge
      phases_.push_back({g.ccwLimit, false});
      phases_.push_back({std::max(g.ccwLimit, g.originLow - kBackOff), false});
      phases_.push_back({g.originLow, true});
      break;
    default:  // to the CW limit, back to near the sensor, slowly onto its CW edge
      phases_.push_back({g.cwLimit, false});
      phases_.push_back({std::min(g.cwLimit, g.originHigh + kBackOff), false});
      phases_.push_back({g.originHigh, true});
      break;
  }
  originSearch_ = true;
  beginPhase(now, phases_.front());
}

void Axis::stop(Time now) {
  settle(now);
  if (!motion_) return;
  originSearch_ = false;
  phases_.clear();
  Motion& m = *motion_;
  const double decel =
      m.profile.duration() > 0 ? MotionProfile::RampAccel(m.floorSpeed, m.rampMs, m.topSpeed) : 0;
  const double elapsed = seconds(now - m.start);
  m.profile.stopAlongRamp(elapsed, decel, m.floorSpeed);
  stopAtLimit(m);
  m.end = decel == 0 ? std::min(now, m.start + fromSeconds(m.profile.duration()))
                     : m.start + fromSeconds(m.profile.duration());
  settle(now);
}

void Axis::setCounter(Time now, std::int64_t value) { offset_ = value - stagePosition(now); }

std::int64_t Axis::counter(Time now) { return stagePosition(now) + offset_; }

std::int64_t Axis::stagePosition(Time now) {
  settle(now);
  return motion_ ? positionOf(*motion_, now) : position_;
}

bool Axis::moving(Time now) {
  settle(now);
  return motion_.has_value();
}

std::uint8_t Axis::statusBits(Time now) {
  const std::int64_t p = stagePosition(now);
  std::uint8_t bits = motion_ ? 0x80 : 0x00;
  if (!stageConnected_) return bits | 0x18;
  if (p >= geometry_.originLow && p <= geometry_.originHigh) bits |= 0x40;
  if (p >= geometry_.cwLimit) bits |= 0x10;
  if (p <= geometry_.ccwLimit) bits |= 0x08;
  return bits;
}

bool Axis::takeMotionEnded(Time now) {
  settle(now);
  const bool ended = endedMotions_ > 0;
  endedMotions_ = 0;
  return ended;
}

void Axis::settle(Time now) {
  while (motion_ && motion_->end && *motion_->end <= now) finish();
}

void Axis::finish() {
  const Motion m = *motion_;
  motion_.reset();
  position_ = m.from + m.direction * wholePulses(m.profile.distance());
  if (!originSearch_) {
    ++endedMotions_;
    return;
  }
  const Phase done = phases_.front();
  phases_.erase(phases_.begin());
  if (position_ != done.target) phases_.clear();  // stopped short: the search fails
  if (position_ == done.target && phases_.empty()) offset_ = -position_;
  if (phases_.empty()) {
    originSearch_ = false;
    ++endedMotions_;
    return;
  }
  beginPhase(*m.end, phases_.front());
}

void Axis::begin(Time at, int direction, MotionProfile profile) {
  Motion m;
  m.start = at;
  m.from = position_;
  m.direction = direction;
  m.profile = std::move(profile);
  m.floorSpeed = lSpeed_;
  m.rampMs = rampMs_;
  m.topSpeed = fSpeed_;
  m.limitDistance = static_cast<double>(direction > 0 ? geometry_.cwLimit - position_
                                                      : position_ - geometry_.ccwLimit);
  stopAtLimit(m);
  const double duration = m.profile.duration();
  if (std::isfinite(duration)) m.end = at + fromSeconds(duration);
  motion_ = std::move(m);
}

void Axis::beginPhase(Time at, const Phase& phase) {
  const int direction = phase.target >= position_ ? 1 : -1;
  const double distance = static_cast<double>(std::llabs(phase.target - position_));
  if (phase.slow) {
    const double speed = lSpeed_ > 0 ? std::min(lSpeed_, fSpeed_) : fSpeed_;
    begin(at, direction, MotionProfile::Constant(speed, distance));
    motion_->rampMs = 0;  // the slow approach stops at once
  } else {
    begin(at, direction, MotionProfile::Trapezoid(lSpeed_, rampMs_, fSpeed_, distance));
  }
}

void Axis::stopAtLimit(Motion& m) {
  const double room = std::max(0.0, m.limitDistance);
  if (m.profile.distance() >= room) m.profile.truncateAt(m.profile.timeAt(room));
}

std::int64_t Axis::positionOf(const Motion& m, Time at) const {
  const double elapsed = std::min(seconds(at - m.start), m.profile.duration());
  return m.from + m.direction * wholePulses(m.profile.distanceAt(elapsed));
}

}  // namespace sim
