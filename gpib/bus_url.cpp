#include "gpib/bus_url.h"

#include <algorithm>

#include "gpib/bounded_integer.h"

namespace gpib {
namespace {

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<int> portNumber(std::string_view text) {
  const std::optional<long> value = ReadBoundedInteger(text, 1, 65535);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

}  // namespace

const std::string* BusUrl::option(std::string_view key) const {
  for (const auto& [k, v] : options) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::optional<BusUrl> ParseBusUrl(std::string_view text, std::string& error) {
  const auto refuse = [&error](std::string reason) -> std::optional<BusUrl> {
    error = std::move(reason);
    return std::nullopt;
  };
  // Blanks and control characters have no place in a URL; refusing them here
  // keeps them out of device paths and host names alike.
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; })) {
    return refuse("a blank or control character in the URL");
  }
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return refuse("no scheme (such as prologix:)");
  BusUrl url;
  url.text = std::string(text);
  for (char c : text.substr(0, colon)) {
    if (!isSchemeChar(c)) return refuse("the scheme has a character other than a-z, 0-9, + - .");
    url.scheme.push_back(lower(c));
  }

  std::string_view rest = text.substr(colon + 1);
  std::string_view query;
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    query = rest.substr(question + 1);
    rest = rest.substr(0, question);
    if (query.empty()) return refuse("nothing after '?'");
  }

  if (rest.substr(0, 2) == "//") {
    url.hasAuthority = true;
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    url.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
    std::string_view portText;
    bool hasPort = false;
    if (!authority.empty() && authority.front() == '[') {
      const std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return refuse("an IPv6 address without its ']'");
      url.host = std::string(authority.substr(1, close - 1));
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after.front() != ':') return refuse("text after the IPv6 address's ']'");
        hasPort = true;
        portText = after.substr(1);
      }
    } else {
      const std::size_t portColon = authority.find(':');
      url.host = std::string(authority.substr(0, portColon));
      if (portColon != std::string_view::npos) {
        hasPort = true;
        portText = authority.substr(portColon + 1);
      }
    }
    if (url.host.empty()) return refuse("no host after '//'");
    if (hasPort) {
      url.port = portNumber(portText);
      if (!url.port) return refuse("the port is not a number from 1 to 65535");
    }
  } else {
    url.path = std::string(rest);
  }

  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t equals = item.find('=');
    if (item.empty() || equals == std::string_view::npos || equals == 0) {
      return refuse("option '" + std::string(item) + "' is not key=value");
    }
    std::string key(item.substr(0, equals));
    if (url.option(key) != nullptr) return refuse("option '" + key + "' is given twice");
    url.options.emplace_back(std::move(key), std::string(item.substr(equals + 1)));
    if (amp != std::string_view::npos && query.empty()) return refuse("an empty option after '&'");
  }
  return url;
}

}  // namespace gpib
