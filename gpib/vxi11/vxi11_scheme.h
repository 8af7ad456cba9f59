#pragma once

#include <optional>
#include <string>

#include "gpib/bus_scheme.h"
#include "gpib/vxi11/vxi11_driver.h"

namespace gpib::vxi11 {

// vxi11://HOST[:PORT]/INTERFACE[?options]: a LAN/GPIB gateway over VXI-11.
//   PORT       the core channel's port; without it the port mapper is asked
//   INTERFACE  the gateway's name of its GPIB interface: gpib0, hpib, ...
//   srq=docmd|intr|stb        how the SRQ test is done (default docmd)
//   listener=docmd|stb|assume how the listener probe is done (default docmd)
//   srq_ms=N                  reuse an SRQ test that found none for N ms (default 5)
//   portmapper=N              the port mapper's port (default 111)
BusScheme Vxi11Scheme();

// The options `url` stands for, or no value with `error` set.
std::optional<GatewayOptions> ReadGatewayUrl(const BusUrl& url, std::string& error);

}  // namespace gpib::vxi11
