#pragma once

#include <chrono>
#include <string>

#include "bus/bus_stack.h"
#include "service/service_types.h"

namespace station {

// One controller as a server names it, whatever the server: its bus, where
// on the bus it answers, and how its service treats it.
struct ControllerSetup {
  // The bus text: controllers whose texts agree share the bus.
  std::string bus;
  // What the text chose (station::ReadBus).
  bus::BusChoice busChoice;
  int board = 0;
  int address = 0;
  // The keep-alive of jogs that bring none of their own.
  std::chrono::milliseconds jogKeepAlive = service::kDefaultJogKeepAlive;
  // An axis found moving when the service first reaches the controller, in
  // no move of this service's, is stopped.
  bool stopMotionFoundAtStart = true;
};

}  // namespace station
