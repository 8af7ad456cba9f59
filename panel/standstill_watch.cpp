#include "panel/standstill_watch.h"

namespace panel {

namespace {
constexpr char kInOperation[] = "In operation";
}

StandstillWatch::StandstillWatch(QObject* parent) : QObject(parent) {
  timer_.setInterval(kIntervalMs);
  connect(&timer_, &IntervalTimer::tick, this, &StandstillWatch::tick);
}

void StandstillWatch::start() {
  refreshes_ = 0;
  timer_.setEnabled(true);
}

void StandstillWatch::stop() { timer_.setEnabled(false); }

void StandstillWatch::refreshed(const std::string& status) {
  if (status != kInOperation) stop();
}

void StandstillWatch::tick() {
  if (!isWatching()) return;
  ++refreshes_;
  emit refreshDue();
  if (refreshes_ >= kMaxRefreshes) stop();
}

}  // namespace panel
