#include "server/axis_config.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "gpib/bounded_integer.h"
#include "service/motor_units.h"
#include "station/bus_reading.h"

namespace server {
namespace {

constexpr std::string_view kSimulate = "simulate";

ConfigReading refuse(std::string reason, std::string description) {
  ConfigReading reading;
  reading.error = ConfigError{std::move(reason), std::move(description)};
  return reading;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The whole text (blanks around it aside) as a number, or nothing.
std::optional<double> real(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// A property's whole number: blanks around it and a sign taken.
constexpr gpib::IntegerForm kPropertyForm{gpib::IntegerForm::Blanks::kAround, true};

// "true" or "false" as Tango's tools write a boolean (any case, blanks
// around it), or 1 or 0.
std::optional<bool> truth(std::string_view text) {
  std::string word(trimmed(text));
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "true" || word == "1") return true;
  if (word == "false" || word == "0") return false;
  return std::nullopt;
}

std::string outside(const char* name, long value, long low, long high) {
  return std::string(name) + " " + std::to_string(value) + " is outside " + std::to_string(low) +
         " to " + std::to_string(high);
}

}  // namespace

const std::vector<PropertyEntry>& AxisPropertyTable() {
  static const std::vector<PropertyEntry> table = {
      {"Bus", &AxisProperties::bus, "",
       "simulate (the built-in simulated bus, virtual controller at board 0, address 7), "
       "driver (the system's GPIB driver), driver:PATH (a library the server's --allow-driver "
       "names), or a bus URL as the panel's --bus; required"},
      {"Board", &AxisProperties::board, "0",
       "GPIB board index, 0 to " + std::to_string(kHighestBoard)},
      {"Address", &AxisProperties::address, "7",
       "The controller's primary address, 0 to " + std::to_string(kHighestAddress)},
      {"Axis", &AxisProperties::axis, "1", "The axis, 1 to 4 (X, Y, Z, W)"},
      {"Step_per_unit", &AxisProperties::stepPerUnit, "1",
       "Pulses per user unit (DialPosition = pulses / Step_per_unit), until the Step_per_unit "
       "attribute is written; its magnitude 1e-6 to 1e9"},
      {"LowerLimit", &AxisProperties::lowerLimit, "",
       "The lower soft limit of Position, in user units, while Position's min_value is not set "
       "(empty: none)"},
      {"UpperLimit", &AxisProperties::upperLimit, "",
       "The upper soft limit of Position, in user units, while Position's max_value is not set "
       "(empty: none)"},
      {"JogKeepAliveMs", &AxisProperties::jogKeepAliveMs, "500",
       "A jog stops unless its command comes again within this time (ms)"},
      {"StopMotionFoundAtStart", &AxisProperties::stopMotionFoundAtStart, "true",
       "true: an axis found moving when the server first reaches its controller, in no move "
       "of this server's (a jog left by a server that died), is stopped; false: it runs on "
       "(another program drives the controller by right)"},
  };
  return table;
}

AxisProperties::AxisProperties() {
  for (const PropertyEntry& entry : AxisPropertyTable()) this->*entry.field = entry.fallback;
}

ConfigReading ReadAxisConfig(const AxisProperties& p, const BusRules& rules) {
  struct Whole {
    const char* name;
    const std::string& text;
    long low;
    long high;
    const char* reason;
    long value = 0;
  };
  Whole numbers[] = {
      {"Board", p.board, 0, kHighestBoard, "BadBoard"},
      {"Address", p.address, 0, kHighestAddress, "BadAddress"},
      {"Axis", p.axis, 1, 4, "AxisOutOfRange"},
      {"JogKeepAliveMs", p.jogKeepAliveMs, 1, kLongestKeepAliveMs, "BadKeepAlive"},
  };
  for (Whole& n : numbers) {
    const std::optional<long> value =
        gpib::ReadBoundedInteger(n.text, std::numeric_limits<long>::min(),
                                 std::numeric_limits<long>::max(), kPropertyForm);
    if (!value) {
      return refuse(n.reason, std::string(n.name) + " '" + n.text + "' is not a whole number");
    }
    if (*value < n.low || *value > n.high) {
      return refuse(n.reason, outside(n.name, *value, n.low, n.high));
    }
    n.value = *value;
  }
  const std::optional<double> stepPerUnit = real(p.stepPerUnit);
  if (!stepPerUnit) {
    return refuse("BadStepPerUnit", "Step_per_unit '" + p.stepPerUnit + "' is not a number");
  }
  if (const std::string fault = service::StepPerUnitFault(*stepPerUnit); !fault.empty()) {
    return refuse("BadStepPerUnit", fault);
  }
  std::optional<double> limits[2];
  const std::pair<const char*, const std::string*> limitTexts[] = {
      {"LowerLimit", &p.lowerLimit}, {"UpperLimit", &p.upperLimit}};
  for (int i = 0; i < 2; ++i) {
    const std::string& text = *limitTexts[i].second;
    if (trimmed(text).empty()) continue;
    limits[i] = real(text);
    if (!limits[i] || !std::isfinite(*limits[i])) {
      return refuse("BadLimit", std::string(limitTexts[i].first) + " '" + text +
                                    "' is not a finite number (or empty for none)");
    }
  }
  if (limits[0] && limits[1] && *limits[0] > *limits[1]) {
    return refuse("BadLimit", "LowerLimit " + service::Readable(*limits[0]) +
                                  " is above UpperLimit " + service::Readable(*limits[1]));
  }
  const std::optional<bool> stopFound = truth(p.stopMotionFoundAtStart);
  if (!stopFound) {
    return refuse("BadStopMotionFoundAtStart", "StopMotionFoundAtStart '" +
                                                   p.stopMotionFoundAtStart +
                                                   "' is not true or false");
  }

  AxisConfig c;
  c.bus = p.bus;
  if (c.bus.empty()) c.bus = rules.busDefault;
  if (c.bus.empty() && rules.database) {
    return refuse("NoBus", "Set the device property Bus: simulate, driver, driver:PATH or a "
                           "bus URL");
  }
  if (c.bus.empty()) c.bus = kSimulate;
  station::BusReading bus = station::ReadBus(c.bus, rules);
  if (bus.refusal) {
    return refuse(std::move(bus.refusal->reason), std::move(bus.refusal->description));
  }
  c.busChoice = std::move(*bus.choice);
  c.board = static_cast<int>(numbers[0].value);
  c.address = static_cast<int>(numbers[1].value);
  c.axis = static_cast<int>(numbers[2].value);
  c.jogKeepAlive = std::chrono::milliseconds(numbers[3].value);
  c.stepPerUnit = *stepPerUnit;
  c.lowerLimit = limits[0];
  c.upperLimit = limits[1];
  c.stopMotionFoundAtStart = *stopFound;
  ConfigReading reading;
  reading.config = std::move(c);
  return reading;
}

}  // namespace server
