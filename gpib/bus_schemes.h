#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gpib/bus_url.h"
#include "gpib/driver.h"

namespace gpib {

// Where a back end says, in one line, why it could not reach its bus (a port
// that cannot be opened, a gateway that does not answer). The program writes
// it to standard error; the panel shows the missing board as usual.
using BusNotice = std::function<void(const std::string&)>;

// One way of reaching a bus without a vendor driver, named by its URL scheme.
struct BusScheme {
  std::string_view name;  // the URL scheme, e.g. "prologix"
  std::string_view form;  // how its URLs look, for --help
  // Why `url` (of this scheme) cannot be used: its form or an option it does
  // not know or cannot read. Empty when it can.
  std::function<std::string(const BusUrl& url)> check;
  // The back end serving one board from `url`, which `check` accepted. It
  // opens nothing before the board's ibfind.
  std::function<std::unique_ptr<Driver>(const BusUrl& url, BusNotice notice)> make;
};

// Every scheme this build offers, in the order --help lists them.
const std::vector<BusScheme>& BusSchemes();

// Why `text` cannot serve as a bus (not a URL, an unknown scheme, or refused
// by its scheme); empty when it can.
std::string CheckBusUrl(std::string_view text);

// The driver for the boards GPIB0, GPIB1, ... served by the URLs in that
// order. Every URL must have passed CheckBusUrl.
std::unique_ptr<Driver> MakeBusDriver(const std::vector<std::string>& urls, BusNotice notice);

// For the schemes' checks: the first option of `url` not among `known`, in a
// reason; empty when all are known.
std::string UnknownOption(const BusUrl& url, std::initializer_list<std::string_view> known);
// For the schemes' checks: option `key` as a whole number from `low` to
// `high`, `fallback` when it is not given; no value (and `error` set) when it
// is given but is not such a number.
std::optional<long> NumberOption(const BusUrl& url, std::string_view key, long fallback, long low,
                                 long high, std::string& error);

}  // namespace gpib
