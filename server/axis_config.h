#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "bus/bus_stack.h"
#include "gpib/constants.h"
#include "service/service_types.h"
#include "station/bus_reading.h"
#include "station/controller_setup.h"

namespace server {

// The device properties of one axis device as the texts the database holds;
// each starts as its default in AxisPropertyTable, which stands for a
// property not set. An empty bus is one not set: the bus has no default, so
// that a device nobody gave a bus never looks healthy on the simulated one.
struct AxisProperties {
  AxisProperties();
  std::string bus;
  std::string board;
  std::string address;
  std::string axis;
  std::string stepPerUnit;
  std::string jogKeepAliveMs;
  // The soft limits of Position, in user units, for a device whose Position
  // has no min_value / max_value in its attribute configuration; empty: none.
  std::string lowerLimit;
  std::string upperLimit;
  std::string stopMotionFoundAtStart;
};

// One device property: its name in the database, the field that holds its
// text, the text that stands for it when it is not set, and what the
// database tools show of it.
struct PropertyEntry {
  const char* name;
  std::string AxisProperties::*field;
  std::string fallback;
  std::string description;
};

// Every device property, in the order the database tools list them: the one
// list that the class's declarations, the defaults and the reading of the
// database go by.
const std::vector<PropertyEntry>& AxisPropertyTable();

// The bus's boards and primary addresses.
inline constexpr long kHighestBoard = gpib::kBoardCount - 1;
inline constexpr long kHighestAddress = gpib::kMaxAddress;
// A jog renewed less often than this would hardly be a keep-alive.
inline constexpr long kLongestKeepAliveMs = 60000;

// What the properties ask for, once they are sound.
struct AxisConfig {
  std::string bus;  // the property's text: devices whose texts agree share the bus
  bus::BusChoice busChoice;
  int board = 0;
  int address = 0;
  int axis = 1;
  double stepPerUnit = 1.0;
  std::chrono::milliseconds jogKeepAlive = service::kDefaultJogKeepAlive;
  std::optional<double> lowerLimit;
  std::optional<double> upperLimit;
  // An axis found moving when the server first reaches its controller, in no
  // move of this server's, is stopped.
  bool stopMotionFoundAtStart = true;

  // The controller these properties name, for the station's services.
  station::ControllerSetup controller() const {
    return {bus, busChoice, board, address, jogKeepAlive, stopMotionFoundAtStart};
  }
};

// Why the properties cannot serve: a Tango error's reason and description.
struct ConfigError {
  std::string reason;
  std::string description;
};

// What only the server's own command line decides about buses.
using BusRules = station::BusRules;

// Reads the properties. The Bus property is "simulate" (the built-in
// simulated bus with a virtual controller at board 0, address 7), "driver"
// (the system's GPIB driver from the known libraries), "driver:PATH" (the
// driver from PATH, which `rules` must allow), or a bus URL as the panel's
// --bus takes it. Exactly one of the two results is set.
struct ConfigReading {
  std::optional<AxisConfig> config;
  std::optional<ConfigError> error;
};
ConfigReading ReadAxisConfig(const AxisProperties& properties, const BusRules& rules = {});

}  // namespace server
