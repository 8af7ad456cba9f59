#pragma once

#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "timing/clock.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"

namespace panel {
class T55T65Control;
}

namespace soak {

// The loaded panel on a simulated bus whose time runs on a manual clock,
// worked as the operator works it: mouse clicks on the move buttons, STOP,
// the drive-method options and "Position setting", a value typed into the
// dialog, a choice in the axis list. Every pass of the event loop lets
// kPassStep of simulated time go by, so a move ends after some dozens of
// passes instead of real fractions of a second. Timer1's ticks follow the
// same clock. Each action checks what the controller did; a mismatch counts
// as a failure, which the soak reports.
class SoakOperator {
 public:
  static constexpr std::chrono::milliseconds kPassStep{5};

  SoakOperator();
  ~SoakOperator();
  SoakOperator(const SoakOperator&) = delete;
  SoakOperator& operator=(const SoakOperator&) = delete;

  // One round: on the selected axis two step moves, two jogs and two step
  // moves ended by STOP, then a position setting and a change of axis; every
  // tenth round also an origin return and a reconnection (to an address
  // where nothing answers, then back). Returns the number of moves it made.
  int runCycle();

  long failures() const { return failures_; }
  const std::string& firstFailure() const { return firstFailure_; }

 private:
  void stepMove(int button);
  void stoppedStepMove(int button);
  void jog(int button);
  void originReturn();
  void reconnect();
  void setPosition(std::int32_t value);
  void changeAxis();
  void chooseMoveStyle(int index);

  // Runs the event loop until `d` of simulated time has gone by.
  void let(std::chrono::milliseconds d);
  // One pass of the pump: time goes on, a due Timer1 tick is delivered, a
  // scheduled STOP is clicked.
  void pass();
  int axis() const;  // 0..3, the controller's index of the selected axis
  void check(bool ok, const std::string& what);

  timing::ManualClock clock_;
  sim::SimulatedBus bus_{clock_};
  std::shared_ptr<sim::VirtualController> controller_;
  std::unique_ptr<panel::T55T65Control> panel_;  // destroyed before the bus
  QTimer pump_;
  bool ticking_ = false;
  timing::Clock::Duration nextTick_{};
  long passesToStop_ = 0;  // 0: no STOP scheduled
  long cycle_ = 0;
  long failures_ = 0;
  std::string firstFailure_;
};

}  // namespace soak
