#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bus/bus_stack.h"

namespace station {

// What only a server's own command line decides about buses: whoever may
// write a server's configuration may name a bus, but not make the server
// load code of their choosing, nor run a controller on a bus nobody chose.
struct BusRules {
  // Whether the server reads its controllers' settings from a database (a
  // database server or a file); without one no setting can be made.
  bool database = true;
  // The bus of the controllers that name none (--bus-default). Empty: with a
  // database they cannot serve; without one they take the simulated bus, the
  // only one such a controller could have had.
  std::string busDefault;
  // The driver libraries that "driver:PATH" may name (--allow-driver), each
  // by its whole path as written there.
  std::vector<std::string> allowedDrivers;
};

// Why a bus text cannot serve: a reason (one word, for programs) and a
// description (for the operator).
struct BusRefusal {
  std::string reason;
  std::string description;
};

// A bus text read: exactly one of the two is set.
struct BusReading {
  std::optional<bus::BusChoice> choice;
  std::optional<BusRefusal> refusal;
};

// Reads a bus text: "simulate" (the built-in simulated bus with a virtual
// controller at board 0, address 7), "driver" (the system's GPIB driver from
// the known libraries), "driver:PATH" (the driver from PATH, which `rules`
// must allow), or a bus URL as the panel's --bus takes it. The text is the
// one a controller names, its default already taken.
BusReading ReadBus(const std::string& text, const BusRules& rules);

}  // namespace station
