#include "gpib/plus/plus_options.h"

#include "gpib/bus_scheme.h"
#include "gpib/stream/fd_stream.h"

namespace gpib {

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
  // baud= takes the speeds the serial port can be set to.
  for (const long b : kSerialBauds) standard = standard || b == *baud;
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

  if (!NameOption<PlusFamily>(url, "flavor",
                                {{"auto", PlusFamily::kUnknown},
                                 {"prologix", PlusFamily::kPrologix},
                                 {"ar488", PlusFamily::kAr488}},
                                ", ", o.family, error) ||
      !NameOption<ListenerProbe>(url, "listener",
                                 {{"auto", ListenerProbe::kAuto},
                                  {"fndl", ListenerProbe::kFndl},
                                  {"spoll", ListenerProbe::kSerialPoll},
                                  {"assume", ListenerProbe::kAssume}},
                                 ", ", o.listener, error)) {
    return std::nullopt;
  }
  return o;
}

}  // namespace gpib
