#include "panel/standstill_watch.h"

#include "controller/axis_status.h"

namespace panel {

StandstillWatch::StandstillWatch(QObject* parent) : QObject(parent) {
  timer_.setInterval(kIntervalMs);
  connect(&timer_, &IntervalTimer::tick, this, &StandstillWatch::tick);
}

void StandstillWatch::start() {
  refreshes_ = 0;
  timer_.setEnabled(true);
}

void StandstillWatch::stop() { timer_.setEnabled(false); }

void StandstillWatch::refreshed(controller::AxisStatus status) {
  if (status != controller::AxisStatus::kInOperation) stop();
}

void StandstillWatch::tick() {
  if (!isWatching()) return;
  ++refreshes_;
  emit refreshDue();
  if (refreshes_ >= kMaxRefreshes) stop();
}

}  // namespace panel
