#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "controller/link_host.h"

namespace bench {

// A panel with no window events: the pump only waits, as an idle event loop
// does, for at most the time it is allowed.
class IdleHost final : public controller::LinkHost {
 public:
  void setStatusText(const std::string&) override {}
  void setCloseEnabled(bool) override {}
  int selectedBoardItemData() const override { return 0; }
  bool stopRequested() const override { return false; }
  void processEvents(std::chrono::milliseconds maxWait) override {
    std::this_thread::sleep_for(maxWait);
  }
  void pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace bench
