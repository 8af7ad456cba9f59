#include "panel/standstill_watch.h"

#include "controller/status_texts.h"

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

void StandstillWatch::refreshed(const std::string& status) {
  if (status != controller::status_text::kInOperation) stop();
}

void StandstillWatch::tick() {
  if (!isWatching()) return;
  ++refreshes_;
  emit refreshDue();
  if (refreshes_ >= kMaxRefreshes) stop();
}

}  // namespace panel
