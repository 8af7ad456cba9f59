#include "station/bus_reading.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "gpib/schemes/bus_schemes.h"

namespace station {
namespace {

constexpr std::string_view kSimulate = "simulate";
constexpr std::string_view kDriver = "driver";
constexpr std::string_view kDriverPathPrefix = "driver:";

BusReading refuse(std::string reason, std::string description) {
  BusReading reading;
  reading.refusal = BusRefusal{std::move(reason), std::move(description)};
  return reading;
}

}  // namespace

BusReading ReadBus(const std::string& text, const BusRules& rules) {
  bus::BusChoice choice;
  if (text == kSimulate) {
    choice.simulate = true;
  } else if (text == kDriver) {
    // The known libraries, in their order.
  } else if (text.starts_with(kDriverPathPrefix)) {
    choice.gpibLibrary = text.substr(kDriverPathPrefix.size());
    if (choice.gpibLibrary.empty()) {
      return refuse("BadBus", "Bus 'driver:' names no driver library");
    }
    // Loading a library runs its code in this process: only those whoever
    // started the server allowed, by the very text they allowed.
    const auto& allowed = rules.allowedDrivers;
    if (std::find(allowed.begin(), allowed.end(), choice.gpibLibrary) == allowed.end()) {
      return refuse("DriverNotAllowed",
                    "Bus '" + text + "' names a driver library the server does not allow; "
                    "start the server with --allow-driver " + choice.gpibLibrary);
    }
  } else {
    const std::string why = gpib::CheckBusUrl(text);
    if (!why.empty()) {
      return refuse("BadBus", "Bus '" + text + "' is not simulate, driver, driver:PATH or a " +
                                  "bus URL: " + why);
    }
    choice.busUrls = {text};
  }
  BusReading reading;
  reading.choice = std::move(choice);
  return reading;
}

}  // namespace station
