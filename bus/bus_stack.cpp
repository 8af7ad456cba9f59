/*
 * Chooses the driver a program talks to and keeps alive what that driver refers to. build() comes
 * first: it leaves top_ pointing at the simulated bus, the URL back ends or the system's driver. A
 * trace then wraps whatever top_ points at and becomes the new top_, so a reference taken from
 * driver() before that goes past the trace.
 */
#include "bus/bus_stack.h"

#include <algorithm>

#include "bus/failing_driver.h"
#include "gpib/constants.h"
#include "gpib/loaded/system_driver.h"
#include "gpib/loaded/unit_locks.h"
#include "gpib/schemes/bus_schemes.h"
#include "gpib/trace.h"
#include "timing/clock.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"

namespace bus {

BusStack::BusStack() = default;
BusStack::~BusStack() = default;

std::string BusStack::build(const BusChoice& choice, gpib::BusNotice busNotice) {
  std::string notice;
  if (choice.simulate) {
    clock_ = std::make_unique<timing::SteadyClock>();
    bus_ = std::make_unique<sim::SimulatedBus>(*clock_);
    for (int board = 0; board < gpib::kBoardCount; ++board) {
      // Boards not listed are marked absent: with the default {0}, only board 0 is fitted.
      const bool fitted = std::find(choice.simBoards.begin(), choice.simBoards.end(), board) !=
                          choice.simBoards.end();
      bus_->setBoardFitted(board, fitted);
    }
    for (const SimDevice& d : choice.simDevices) {
      auto controller = std::make_shared<sim::VirtualController>(*clock_);
      bus_->attachDevice(d.board, d.address, controller);
      controllers_.push_back(std::move(controller));
    }
    top_ = bus_.get();
  } else if (!choice.busUrls.empty()) {
    system_ = gpib::MakeBusDriver(choice.busUrls, std::move(busNotice));
    top_ = system_.get();
  } else {
    gpib::SystemDriverLoad load = gpib::LoadSystemDriver(choice.gpibLibrary);
    if (load.driver) {
      system_ =
          std::make_unique<gpib::UnitLockingDriver>(std::move(load.driver), std::move(busNotice));
    } else {
      notice = load.message;
      // Keeps top_ non-null, so that calls through driver() fail with a status instead of
      // dereferencing nothing.
      system_ = std::make_unique<FailingDriver>();
    }
    top_ = system_.get();
  }
  return notice;
}

void BusStack::traceTo(std::ostream& out) {
  tracer_ = std::make_unique<gpib::TracingDriver>(*top_, out);
  top_ = tracer_.get();
}

bool BusStack::traceToFile(const std::string& path, std::string& error) {
  if (!trace_.open(path, false, error)) return false;
  traceTo(trace_.log());
  return true;
}

void BusStack::traceNotice(const std::string& line) {
  // After a plain traceTo() trace_ is not open, and the notice is dropped here.
  if (trace_.isOpen() && trace_.ownFile()) trace_.log() << "notice: " << line << '\n';
}

void BusStack::endTrace() { trace_.endRun(); }

}  // namespace bus
