#include "gpib/plus_options.h"

#include <array>
#include <utility>

#include "gpib/bus_schemes.h"

namespace gpib {
namespace {

constexpr std::array<long, 9> kBauds = {9600,   19200,  38400,  57600,  115200,
                                        230400, 460800, 500000, 1000000};

template <typename Value, std::size_t N>
bool choose(const BusUrl& url, const char* key,
            const std::array<std::pair<const char*, Value>, N>& table, Value& value,
            std::string& error) {
  const std::string* text = url.option(key);
  if (text == nullptr) return true;
  std::string names;
  for (const auto& [name, v] : table) {
    if (*text == name) {
      value = v;
      return true;
    }
    names += (names.empty() ? "" : ", ") + std::string(name);
  }
  error = "option " + std::string(key) + "=" + *text + " is not one of " + names;
  return false;
}

}  // namespace

std::optional<PlusOptions> ReadPlusOptions(const BusUrl& url, std::string& error) {
  PlusOptions o;
  o.tcp = url.scheme == "prologix+tcp";
  if (o.tcp) {
    if (!url.hasAuthority || url.host.empty()) {
      error = "the form is prologix+tcp://HOST[:PORT]";
      return std::nullopt;
    }
    if (!url.path.empty() && url.path != "/") {
      error = "a prologix+tcp URL has no path";
      return std::nullopt;
    }
    o.host = url.host;
    o.port = url.port.value_or(kPlusTcpPort);
    error = UnknownOption(url, {"flavor", "reset_ms", "listener", "srq_ms"});
  } else {
    if (url.hasAuthority || url.path.empty()) {
      error = "the form is prologix:DEVICE (a serial port, e.g. /dev/ttyUSB0)";
      return std::nullopt;
    }
    o.device = url.path;
    error = UnknownOption(url, {"baud", "flavor", "reset_ms", "listener", "srq_ms"});
  }
  if (!error.empty()) return std::nullopt;

  const std::optional<long> baud = NumberOption(url, "baud", o.baud, 1, 4000000, error);
  if (!baud) return std::nullopt;
  bool standard = false;
  for (const long b : kBauds) standard = standard || b == *baud;
  if (!standard) {
    error = "option baud=" + std::to_string(*baud) + " is not a rate the port offers";
    return std::nullopt;
  }
  o.baud = *baud;
  const std::optional<long> reset =
      NumberOption(url, "reset_ms", o.tcp ? 0 : kPlusSerialResetMs, 0, 10000, error);
  const std::optional<long> srq =
      reset ? NumberOption(url, "srq_ms", o.srqMs, 0, 1000, error) : std::nullopt;
  if (!reset || !srq) return std::nullopt;
  o.resetMs = *reset;
  o.srqMs = *srq;

  constexpr std::array<std::pair<const char*, PlusFirmware>, 3> kFlavors = {
      {{"auto", PlusFirmware::kUnknown},
       {"prologix", PlusFirmware::kPrologix},
       {"ar488", PlusFirmware::kAr488}}};
  constexpr std::array<std::pair<const char*, ListenerProbe>, 4> kProbes = {
      {{"auto", ListenerProbe::kAuto},
       {"fndl", ListenerProbe::kFndl},
       {"spoll", ListenerProbe::kSerialPoll},
       {"assume", ListenerProbe::kAssume}}};
  if (!choose(url, "flavor", kFlavors, o.firmware, error)) return std::nullopt;
  if (!choose(url, "listener", kProbes, o.listener, error)) return std::nullopt;
  return o;
}

}  // namespace gpib
