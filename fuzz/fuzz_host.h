#pragma once

#include <chrono>
#include <string>

#include "controller/link_host.h"
#include "timing/clock.h"

namespace fuzz {

// The panel's side of the link for the fuzz targets: keeps the status text,
// reports STOP as pressed so that no wait for a move can last, and lets
// pauses pass on a manual clock.
class FuzzHost final : public controller::LinkHost {
 public:
  explicit FuzzHost(timing::ManualClock& clock) : clock_(clock) {}

  void setStatusText(const std::string& text) override { status = text; }
  void setCloseEnabled(bool enabled) override { closeEnabled = enabled; }
  int selectedBoardItemData() const override { return 0; }
  bool stopRequested() const override { return true; }
  void processEvents(std::chrono::milliseconds) override {}
  void pause(std::chrono::milliseconds duration) override { clock_.sleepFor(duration); }

  std::string status;
  bool closeEnabled = true;

 private:
  timing::ManualClock& clock_;
};

}  // namespace fuzz
