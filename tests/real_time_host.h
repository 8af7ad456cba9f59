#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "controller/link_host.h"

namespace t55test {

// The panel as the link sees it, on the real clock, for the tests of the
// back ends against the simulated adapter and gateway: each pump sleeps for
// the time it is allowed, as an idle event loop does, and runs what the test
// scripted for it ("press STOP on the 50th pump"). A wait that runs past the
// pump limit, or past the deadline when one is set, is stopped, so a test
// fails instead of hanging.
class RealTimeHost final : public controller::LinkHost {
 public:
  static constexpr int kPumpLimit = 3000;  // about 3 s of 1 ms pumps

  // Runs `action` inside the pump with that 1-based number.
  void onPump(int number, std::function<void()> action) { actions_[number] = std::move(action); }

  void setStatusText(const std::string& text) override { statusTexts.push_back(text); }
  void setCloseEnabled(bool enabled) override { closeEnabled.push_back(enabled); }
  int selectedBoardItemData() const override { return 0; }
  bool stopRequested() const override { return bStop; }
  void processEvents(std::chrono::milliseconds maxWait) override {
    ++pumps;
    const auto it = actions_.find(pumps);
    if (it != actions_.end()) it->second();
    if (pumps >= kPumpLimit || std::chrono::steady_clock::now() >= deadline) {
      pumpLimitReached = true;
      bStop = true;
    }
    std::this_thread::sleep_for(maxWait);
  }
  void pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

  // Over a slow link each pump waits for a round trip as well: a wait there
  // is bounded by time.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  bool bStop = false;
  int pumps = 0;
  bool pumpLimitReached = false;
  std::vector<std::string> statusTexts;
  std::vector<bool> closeEnabled;

 private:
  std::map<int, std::function<void()>> actions_;
};

}  // namespace t55test
