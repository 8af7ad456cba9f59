#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gpib {

// A bus URL taken apart, as given with --bus:
//   scheme ":" path ["?" options]                       prologix:/dev/ttyUSB0
//   scheme "://" host [":" port] [path] ["?" options]   vxi11://10.0.0.5/gpib0
// options: key "=" value, joined by "&". Nothing is decoded: what is given is
// what the back end gets.
struct BusUrl {
  std::string text;           // the whole URL as given
  std::string scheme;         // in lower case
  bool hasAuthority = false;  // "//" followed the scheme
  std::string host;           // without the brackets of an IPv6 address
  std::optional<int> port;
  std::string path;  // after the host (starting with "/"), or the device of the first form
  std::vector<std::pair<std::string, std::string>> options;  // in the order given

  // The value of `key`, or null when it is not given.
  const std::string* option(std::string_view key) const;
};

// Reads the form only; what the scheme makes of it is the scheme's business.
// Returns no value and sets `error` to a one-line reason when the text does
// not have the form.
std::optional<BusUrl> ParseBusUrl(std::string_view text, std::string& error);

}  // namespace gpib
