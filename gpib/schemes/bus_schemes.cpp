#include "gpib/schemes/bus_schemes.h"

#include "gpib/board_router.h"
#ifndef _WIN32
#include "gpib/plus/plus_schemes.h"
#include "gpib/vxi11/vxi11_scheme.h"
#endif

namespace gpib {

const std::vector<BusScheme>& BusSchemes() {
  // Each back end offers its schemes from its own files; this list is where
  // they are put in.
  static const std::vector<BusScheme> schemes = {
#ifndef _WIN32
      PrologixSerialScheme(),
      PrologixTcpScheme(),
      vxi11::Vxi11Scheme(),
#endif
  };
  return schemes;
}

namespace {

const BusScheme* findScheme(std::string_view name) {
  for (const BusScheme& s : BusSchemes()) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::string schemeNames() {
  std::string names;
  for (const BusScheme& s : BusSchemes()) {
    if (!names.empty()) names += ", ";
    names += std::string(s.name) + ":";
  }
  return names.empty() ? std::string("none in this build") : names;
}

}  // namespace

std::string CheckBusUrl(std::string_view text) {
  std::string error;
  const std::optional<BusUrl> url = ParseBusUrl(text, error);
  if (!url) return error;
  const BusScheme* scheme = findScheme(url->scheme);
  if (scheme == nullptr) {
    return "unknown scheme '" + url->scheme + ":' (known: " + schemeNames() + ")";
  }
  return scheme->check(*url);
}

std::unique_ptr<Driver> MakeBusDriver(const std::vector<std::string>& urls, BusNotice notice) {
  std::vector<std::unique_ptr<Driver>> boards;
  for (const std::string& text : urls) {
    std::string error;
    const std::optional<BusUrl> url = ParseBusUrl(text, error);
    const BusScheme* scheme = url ? findScheme(url->scheme) : nullptr;
    // An unchecked URL that does not serve leaves its board missing.
    boards.push_back(scheme != nullptr ? scheme->make(*url, notice) : nullptr);
  }
  return std::make_unique<BoardRouter>(std::move(boards));
}

}  // namespace gpib
