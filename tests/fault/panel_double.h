#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "controller/command_set.h"
#include "controller/controller_link.h"
#include "controller/link_host.h"
#include "gpib/driver.h"
#include "sim/clock.h"
#include "tests/fault/run_record.h"

namespace fault {

// The main panel reduced to what its handlers do with the link and the
// command set: the same handler steps, flags and Timer1, without widgets.
// Pumping window events lets 1 ms pass on the manual clock per pass, runs a
// Timer1 tick when one is due, and presses STOP at the scripted pass.
class PanelDouble final : public controller::LinkHost {
 public:
  // A wait still running after this many passes has failed to end: the
  // double presses STOP itself and reports it.
  static constexpr long kPassLimit = 200'000;

  PanelDouble(gpib::Driver& driver, sim::ManualClock& clock, std::function<long()> callCount);

  // Handlers.
  void load();
  void selectAxis(int itemNumber);
  void selectMoveStyle(int index);
  void btnMove_MouseDown(int index);
  void btnMove_MouseUp(int index);
  void btnStop_Click();
  void btnClose_Click();
  // The window's close box: the close rule alone. True when the panel closed.
  bool closeRequest();
  // An accepted position from the dialog: its leading number, rounded.
  void setPosition(const std::string& typed);

  // STOP is pressed inside the pump pass with this number (from 1), counted
  // from the start of each wait for a move.
  void stopAtPass(long pass) { stopAtPass_ = pass; }

  controller::ControllerLink& link() { return link_; }
  bool closed() const { return closed_; }
  bool closeEnabled() const { return closeEnabled_; }
  bool passLimitReached() const { return passLimitReached_; }
  long waits() const { return waits_; }
  long waitsEndedByStop() const { return waitsEndedByStop_; }

  bool bBusy = false;
  bool bStop = false;
  std::string txtLSpeed = "100";
  std::string txtRate = "200";
  std::string txtSpeed = "1000";
  std::string txtStep = "100";
  int originType = 0;

  std::vector<Shown> statusShown;    // every text put into txtStatus
  std::vector<Shown> positionShown;  // every text put into txtPosition

  // LinkHost
  void setStatusText(const std::string& text) override;
  void setCloseEnabled(bool enabled) override { closeEnabled_ = enabled; }
  int selectedBoardItemData() const override { return board_; }
  bool stopRequested() const override { return bStop; }
  void processEvents(std::chrono::milliseconds maxWait) override;
  void pause(std::chrono::milliseconds duration) override { clock_.sleepFor(duration); }

 private:
  void connectionHandler();
  void RefreshDisplay();
  controller::SpeedProfile speeds() const { return {txtLSpeed, txtRate, txtSpeed}; }
  void setTimer(std::chrono::milliseconds interval);

  sim::ManualClock& clock_;
  std::function<long()> callCount_;
  controller::ControllerLink link_;
  int axis_ = 1;
  int board_ = -1;
  int address_ = -1;
  int moveStyle_ = -1;
  bool closeEnabled_ = true;
  bool closed_ = false;
  std::chrono::milliseconds timerInterval_{0};
  sim::Clock::Duration nextTick_{};
  long pass_ = 0;
  long stopAtPass_ = 0;
  bool passLimitReached_ = false;
  long waits_ = 0;
  long waitsEndedByStop_ = 0;
};

}  // namespace fault
