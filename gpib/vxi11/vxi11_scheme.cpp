#include "gpib/vxi11/vxi11_scheme.h"

#include <algorithm>
#include <memory>

namespace gpib::vxi11 {
namespace {

constexpr long kDefaultSrqCacheMs = 5;

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

}  // namespace

std::optional<GatewayOptions> ReadGatewayUrl(const BusUrl& url, std::string& error) {
  if (!url.hasAuthority) {
    error = "no gateway: the form is vxi11://HOST[:PORT]/gpib0";
    return std::nullopt;
  }
  const std::string name = url.path.empty() ? std::string() : url.path.substr(1);
  if (name.empty() || !std::all_of(name.begin(), name.end(), isNameChar)) {
    error = "no interface name after the host (such as /gpib0)";
    return std::nullopt;
  }
  error = UnknownOption(url, {"srq", "listener", "srq_ms", "portmapper"});
  if (!error.empty()) return std::nullopt;
  GatewayOptions options;
  options.host = url.host;
  if (url.port) options.port = static_cast<std::uint16_t>(*url.port);
  options.interfaceName = name;
  options.label = url.text;
  if (!NameOption<SrqMode>(url, "srq",
                           {{"docmd", SrqMode::kDocmd},
                            {"intr", SrqMode::kInterrupt},
                            {"stb", SrqMode::kStatusByte}},
                           "|", options.srq, error) ||
      !NameOption<ListenerMode>(url, "listener",
                                {{"docmd", ListenerMode::kDocmd},
                                 {"stb", ListenerMode::kStatusByte},
                                 {"assume", ListenerMode::kAssume}},
                                "|", options.listener, error)) {
    return std::nullopt;
  }
  const std::optional<long> cache = NumberOption(url, "srq_ms", kDefaultSrqCacheMs, 0, 1000, error);
  const std::optional<long> mapper =
      cache ? NumberOption(url, "portmapper", kPortMapperPort, 1, 65535, error) : std::nullopt;
  if (!cache || !mapper) return std::nullopt;
  options.srqCacheMs = static_cast<int>(*cache);
  options.portMapper = static_cast<std::uint16_t>(*mapper);
  return options;
}

BusScheme Vxi11Scheme() {
  return BusScheme{"vxi11",
                   "vxi11://HOST[:PORT]/gpib0[?srq=docmd|intr|stb&listener=docmd|stb|assume]",
                   [](const BusUrl& url) {
                     std::string error;
                     return ReadGatewayUrl(url, error) ? std::string() : error;
                   },
                   [](const BusUrl& url, BusNotice notice) -> std::unique_ptr<Driver> {
                     std::string error;
                     std::optional<GatewayOptions> options = ReadGatewayUrl(url, error);
                     if (!options) return nullptr;
                     return std::make_unique<Vxi11Driver>(std::move(*options), std::move(notice));
                   }};
}

}  // namespace gpib::vxi11
