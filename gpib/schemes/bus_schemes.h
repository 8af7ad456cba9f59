#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gpib/bus_scheme.h"
#include "gpib/driver.h"

namespace gpib {

// Every scheme this build offers, in the order --help lists them.
const std::vector<BusScheme>& BusSchemes();

// Why `text` cannot serve as a bus (not a URL, an unknown scheme, or refused
// by its scheme); empty when it can.
std::string CheckBusUrl(std::string_view text);

// The driver for the boards GPIB0, GPIB1, ... served by the URLs in that
// order. Every URL must have passed CheckBusUrl.
std::unique_ptr<Driver> MakeBusDriver(const std::vector<std::string>& urls, BusNotice notice);

}  // namespace gpib
