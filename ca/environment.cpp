// The server's settings from the environment variables of Channel Access,
// each checked: a bad value is refused with the variable and the reason.

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "ca/messages.h"
#include "ca/server.h"

namespace ca {

namespace {

// A text of blanks alone comes back empty, which the callers below take as "not set", so such a
// variable leaves its default in place.
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    return "";
  }
  // The search from the end cannot fail here, since a non-blank was found above. For " 5064 "
  // first is 1 and the last non-blank is at 4, so 4 characters are taken.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The digit check comes first because strtoll itself would accept leading blanks and a sign, and
// stop quietly at trailing letters. `out` is written only on success.
bool parseWhole(const std::string& text, long long low, long long high, long long* out) {
  if (text.empty() || !std::all_of(text.begin(), text.end(),
                                   [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return false;
  }
  // strtoll never sets errno back to 0, so an ERANGE left by an earlier call would refuse a good
  // number.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value < low || value > high) {
    return false;
  }
  *out = value;
  return true;
}

bool parsePort(const std::string& text, std::uint16_t* out) {
  long long value = 0;
  if (!parseWhole(text, 1, 65535, &value)) {
    return false;
  }
  *out = static_cast<std::uint16_t>(value);
  return true;
}

// inet_pton takes dotted decimal only, so host names are refused; the result is in host byte
// order, as the server's socketAddress() expects.
bool parseAddress(const std::string& text, std::uint32_t* out) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
    return false;
  }
  *out = ntohl(address.s_addr);
  return true;
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> list;
  for (std::string word; in >> word;) {
    list.push_back(word);
  }
  return list;
}

}  // namespace

// The first bad variable ends the call, so `why` names one fault even when several exist. It is
// left untouched on success.
std::optional<ServerOptions> serverOptionsFromEnvironment(const EnvironmentLookup& lookup,
                                                          std::string* why) {
  ServerOptions options;
  // The value of `name`, blanks around it cut; empty when not set.
  const auto value = [&](const char* name) {
    const char* raw = lookup(name);
    return raw == nullptr ? std::string() : trimmed(raw);
  };
  const auto refuse = [&](const char* name, const std::string& text, const std::string& reason) {
    *why = std::string(name) + "=\"" + text + "\": " + reason;
    return std::nullopt;
  };

  if (const std::string text = value("EPICS_CA_SERVER_PORT");
      !text.empty() && !parsePort(text, &options.port)) {
    return refuse("EPICS_CA_SERVER_PORT", text, "not a port number (1 to 65535)");
  }
  if (const std::string text = value("EPICS_CA_REPEATER_PORT");
      !text.empty() && !parsePort(text, &options.repeaterPort)) {
    return refuse("EPICS_CA_REPEATER_PORT", text, "not a port number (1 to 65535)");
  }
  const std::string interfaces = value("EPICS_CAS_INTF_ADDR_LIST");
  for (const std::string& word : words(interfaces)) {
    std::uint32_t address = 0;
    if (!parseAddress(word, &address)) {
      return refuse("EPICS_CAS_INTF_ADDR_LIST", interfaces,
                    "\"" + word + "\" is not an IPv4 address (a.b.c.d)");
    }
    options.interfaces.push_back(address);
  }
  const std::string beacons = value("EPICS_CAS_BEACON_ADDR_LIST");
  for (const std::string& word : words(beacons)) {
    Endpoint endpoint{0, 0};
    const auto colon = word.find(':');
    const std::string host = word.substr(0, colon);
    if (!parseAddress(host, &endpoint.address) ||
        (colon != std::string::npos && !parsePort(word.substr(colon + 1), &endpoint.port))) {
      return refuse("EPICS_CAS_BEACON_ADDR_LIST", beacons,
                    "\"" + word + "\" is not an IPv4 address with an optional :port");
    }
    options.beaconAddresses.push_back(endpoint);
  }
  if (std::string text = value("EPICS_CAS_AUTO_BEACON_ADDR_LIST"); !text.empty()) {
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper != "YES" && upper != "NO") {
      return refuse("EPICS_CAS_AUTO_BEACON_ADDR_LIST", text, "neither YES nor NO");
    }
    options.autoBeaconAddresses = upper == "YES";
  }
  if (const std::string text = value("EPICS_CA_BEACON_PERIOD"); !text.empty()) {
    char* end = nullptr;
    const double period = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "15s" leaves `end` short of the text's
    // end. The range test is negated because NaN fails both comparisons and is refused this way
    // too.
    if (end != text.c_str() + text.size() || !(period >= 0.1 && period <= 3600)) {
      return refuse("EPICS_CA_BEACON_PERIOD", text, "not a period of 0.1 to 3600 seconds");
    }
    options.beaconPeriod = period;
  }
  if (const std::string text = value("EPICS_CA_MAX_ARRAY_BYTES"); !text.empty()) {
    long long bytes = 0;
    // The upper bound keeps the narrowing to 32 bits below exact; 1000 passes here but ends up as
    // 16384.
    if (!parseWhole(text, 0, 0x7FFFFFFF, &bytes)) {
      return refuse("EPICS_CA_MAX_ARRAY_BYTES", text, "not a number of bytes");
    }
    // Below the protocol's smallest limit the smallest one holds.
    options.maxPayload = std::max(kDefaultMaxPayload, static_cast<std::uint32_t>(bytes));
  }
  // A beacon address without a port goes to the repeater port.
  for (Endpoint& endpoint : options.beaconAddresses) {
    // parsePort never gives 0, so 0 here means that the word had no port.
    if (endpoint.port == 0) {
      endpoint.port = options.repeaterPort;
    }
  }
  return options;
}

std::optional<ServerOptions> serverOptionsFromEnvironment(std::string* why) {
  return serverOptionsFromEnvironment([](const char* name) { return std::getenv(name); }, why);
}

}  // namespace ca
