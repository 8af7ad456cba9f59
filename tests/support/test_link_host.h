#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "controller/link_host.h"
#include "timing/clock.h"

namespace t55test {

// How time passes for a host: in a window-event pump that may wait up to its
// allowance and finds nothing to do, and in a pause.
struct HostTime {
  std::function<void(std::chrono::milliseconds)> pump;
  std::function<void(std::chrono::milliseconds)> pause;
};

// On the real clock: a pump sleeps its whole allowance, as an idle event loop
// does.
HostTime RealTime();
// On a manual clock: a pump lets its whole allowance go by.
HostTime ManualTime(timing::ManualClock& clock);

// The panel as the link sees it, for tests. It keeps what the link showed,
// runs what a test scripted for a pump or a pause ("press STOP on the third
// pump"), and can write a marker line for each into the bus trace so that a
// test sees where they fall among the driver calls. A wait still running at
// the pump limit has failed to end: the host sets pumpLimitReached and bStop,
// so that the wait ends and the test fails instead of hanging.
class TestLinkHost final : public controller::LinkHost {
 public:
  static constexpr int kRealTimePumpLimit = 3000;  // about 3 s of 1 ms pumps

  explicit TestLinkHost(HostTime time = RealTime(), int pumpLimit = kRealTimePumpLimit)
      : time_(std::move(time)), pumpLimit_(pumpLimit) {}

  // Writes "# pump N" and "# pause D ms" into `trace`.
  void markInto(std::ostream& trace) { trace_ = &trace; }
  // Runs `action` inside the pump (or the pause) with that 1-based number,
  // once time has passed in it.
  void onPump(int number, std::function<void()> action) {
    pumpActions_[number] = std::move(action);
  }
  void onPause(int number, std::function<void()> action) {
    pauseActions_[number] = std::move(action);
  }
  // Runs `action` in every pump, after the scripted one; null: nothing.
  std::function<void()> onEveryPump;

  // LinkHost
  void setStatusText(const std::string& text) override { statusTexts.push_back(text); }
  void setCloseEnabled(bool enabled) override { closeEnabled.push_back(enabled); }
  int selectedBoardItemData() const override { return boardItemData; }
  bool stopRequested() const override { return bStop; }
  void processEvents(std::chrono::milliseconds maxWait) override;
  void pause(std::chrono::milliseconds duration) override;

  int boardItemData = 0;
  bool bStop = false;
  int pumps = 0;
  bool pumpLimitReached = false;

  std::vector<std::string> statusTexts;
  std::vector<bool> closeEnabled;
  std::vector<std::chrono::milliseconds> pumpWaits;
  std::vector<std::chrono::milliseconds> pauses;

 private:
  HostTime time_;
  int pumpLimit_;
  std::ostream* trace_ = nullptr;
  std::map<int, std::function<void()>> pumpActions_;
  std::map<int, std::function<void()>> pauseActions_;
};

}  // namespace t55test
