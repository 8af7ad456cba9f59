#pragma once

#include <QObject>
#include <QTimer>

namespace panel {

// An interval timer that ticks only while it is enabled AND its interval is
// above 0: setting the interval to 0 stops the ticks although the timer stays
// enabled. (A QTimer with interval 0 would fire on every pass of the event loop.)
// A tick that falls due while a handler runs is delivered after it; ticks do
// not pile up.
class IntervalTimer : public QObject {
  Q_OBJECT
 public:
  explicit IntervalTimer(QObject* parent = nullptr);

  void setEnabled(bool enabled);
  bool isEnabled() const { return enabled_; }
  // Interval in milliseconds; 0 or below means no ticks.
  void setInterval(int milliseconds);
  int interval() const { return interval_; }
  // Whether ticks are being delivered (enabled with an interval above 0).
  bool isTicking() const { return timer_.isActive(); }

 signals:
  void tick();

 private:
  void update();

  QTimer timer_;
  bool enabled_ = false;
  int interval_ = 0;
};

}  // namespace panel
