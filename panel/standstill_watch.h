#pragma once

#include <QObject>

#include "controller/axis_status.h"
#include "panel/interval_timer.h"

namespace panel {

// After STOP the axis runs down its deceleration ramp, so the refresh that
// follows the stop command still reads "In operation" and a position short of
// where the axis comes to rest. The watch keeps the display following it: a
// refresh every 200 ms for as long as the status reads "In operation".
//
// It ends at the first refresh that reads anything else (any refresh of the
// panel counts), when stop() is called (the next press of a move button, the
// close), or after kMaxRefreshes refreshes of its own: 15 s, 5 s more than the
// longest ramp the panel lets through (the rate's upper bound, 9999, is a ramp
// of 9999 ms on the virtual controller), so a controller that kept reporting
// "In operation" is not polled forever.
class StandstillWatch : public QObject {
  Q_OBJECT
 public:
  static constexpr int kIntervalMs = 200;
  static constexpr int kMaxRefreshes = 75;

  explicit StandstillWatch(QObject* parent = nullptr);

  // Arms the watch; the refresh that follows decides whether it goes on.
  void start();
  void stop();
  bool isWatching() const { return timer_.isEnabled(); }

  // Every refresh of the display reports the status it read here.
  void refreshed(controller::AxisStatus status);

  // The timer behind the refreshes (tests drive it on simulated time).
  IntervalTimer& timer() { return timer_; }

 signals:
  // Time for the next refresh of the display.
  void refreshDue();

 private:
  void tick();

  IntervalTimer timer_;
  int refreshes_ = 0;
};

}  // namespace panel
