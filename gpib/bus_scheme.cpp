#include "gpib/bus_scheme.h"

#include "gpib/bounded_integer.h"

namespace gpib {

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
  const std::optional<long> value = ReadBoundedInteger(*text, low, high);
  if (!value) {
    error = "option " + std::string(key) + "=" + *text + " is not a whole number from " +
            std::to_string(low) + " to " + std::to_string(high);
  }
  return value;
}

}  // namespace gpib
