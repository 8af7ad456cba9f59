#include "gpib/bus_schemes.h"

#include <charconv>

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

std::string UnknownOption(const BusUrl& url, std::initializer_list<std::string_view> known) {
  for (const auto& [key, value] : url.options) {
    bool found = false;
    for (std::string_view k : known) found = found || k == key;
    if (!found) {
      std::string list;
      for (std::string_view k : known) list += (list.empty() ? "" : ", ") + std::string(k);
      return "unknown option '" + key + "' (known: " + (list.empty() ? "none" : list) + ")";
    }
  }
  return {};
}

std::optional<long> NumberOption(const BusUrl& url, std::string_view key, long fallback, long low,
                                 long high, std::string& error) {
  const std::string* text = url.option(key);
  if (text == nullptr) return fallback;
  long value = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (text->empty() || ec != std::errc{} || ptr != end || value < low || value > high) {
    error = "option " + std::string(key) + "=" + *text + " is not a whole number from " +
            std::to_string(low) + " to " + std::to_string(high);
    return std::nullopt;
  }
  return value;
}

}  // namespace gpib
