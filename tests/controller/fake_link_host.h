#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "controller/link_host.h"
#include "sim/clock.h"

namespace controller {

// The panel as the link sees it, for tests. Pumps and pauses let simulated
// time pass on a manual clock, write a marker line into the bus trace so a
// test sees where they fall among the driver calls, and run the actions a
// test scripted for them ("press STOP on the third pump").
struct PumpLimitReached : std::runtime_error {
  PumpLimitReached() : std::runtime_error("the wait did not end") {}
};

class FakeLinkHost final : public LinkHost {
 public:
  // A wait still running after this many pumps has failed to end; the pump
  // then throws PumpLimitReached so that the test fails instead of hanging.
  static constexpr int kPumpLimit = 200000;

  FakeLinkHost(sim::ManualClock& clock, std::ostream& trace) : clock_(clock), trace_(trace) {}

  // Runs `action` inside the pump (or the pause) with that 1-based number.
  void onPump(int number, std::function<void()> action) {
    pumpActions_[number] = std::move(action);
  }
  void onPause(int number, std::function<void()> action) {
    pauseActions_[number] = std::move(action);
  }

  // LinkHost
  void setStatusText(const std::string& text) override { statusTexts.push_back(text); }
  void setCloseEnabled(bool enabled) override { closeEnabled.push_back(enabled); }
  int selectedBoardItemData() const override { return boardItemData; }
  bool stopRequested() const override { return bStop; }
  void processEvents(std::chrono::milliseconds maxWait) override;
  void pause(std::chrono::milliseconds duration) override;

  int boardItemData = 0;
  bool bStop = false;

  std::vector<std::string> statusTexts;
  std::vector<bool> closeEnabled;
  std::vector<std::chrono::milliseconds> pumpWaits;
  std::vector<std::chrono::milliseconds> pauses;

 private:
  sim::ManualClock& clock_;
  std::ostream& trace_;
  std::map<int, std::function<void()>> pumpActions_;
  std::map<int, std::function<void()>> pauseActions_;
};

}  // namespace controller
