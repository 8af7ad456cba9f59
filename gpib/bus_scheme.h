#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// For the schemes' checks: the first option of `url` not among `known`, in a
// reason; empty when all are known.
std::string UnknownOption(const BusUrl& url, std::initializer_list<std::string_view> known);
// For the schemes' checks: option `key` as a whole number from `low` to
// `high`, `fallback` when it is not given; no value (and `error` set) when it
// is given but is not such a number.
std::optional<long> NumberOption(const BusUrl& url, std::string_view key, long fallback, long low,
                                 long high, std::string& error);
// For the schemes' checks: option `key` as one of the `names`, its value in
// `value` (left as it is when the option is not given); false (and `error`
// set, the names joined by `separator`) when it is none of them.
template <typename Value>
bool NameOption(const BusUrl& url, std::string_view key,
                std::initializer_list<std::pair<std::string_view, Value>> names,
                std::string_view separator, Value& value, std::string& error) {
  const std::string* text = url.option(key);
  if (text == nullptr) return true;
  std::string known;
  for (const auto& [name, v] : names) {
    if (*text == name) {
      value = v;
      return true;
    }
    if (!known.empty()) known += separator;
    known += name;
  }
  error = "option " + std::string(key) + "=" + *text + " is not one of " + known;
  return false;
}

}  // namespace gpib
