#pragma once

#include <optional>
#include <string>

#include "gpib/bus_url.h"
#include "gpib/plus/plus_reply_reader.h"

namespace gpib {

// How ibln finds out whether a device listens at an address.
enum class ListenerProbe {
  kAuto,        // the best the firmware offers: fndl on AR488 from 0.52.15, else spoll
  kFndl,        // AR488's "++fndl": the bus's own listener test
  kSerialPoll,  // a serial poll: a device that answers is there
  kAssume,      // no test: a listener is taken to be there
};

// What a prologix: or prologix+tcp:// URL says, with the defaults filled in.
struct PlusOptions {
  bool tcp = false;
  std::string device;  // serial: the device node
  std::string host;    // TCP
  int port = 1234;
  long baud = 115200;
  PlusFamily family = PlusFamily::kUnknown;  // kUnknown: told by "++ver"
  // The longest the adapter may take to answer "++ver" after the port opens
  // (an Arduino restarts then); asked again every few hundred ms meanwhile.
  long resetMs = 0;
  ListenerProbe listener = ListenerProbe::kAuto;
  long srqMs = 20;  // the longest an "++srq" answer serves the SRQ test
};

inline constexpr int kPlusTcpPort = 1234;
inline constexpr long kPlusSerialResetMs = 4000;

// The options of `url` (scheme prologix or prologix+tcp), or none with `error`
// set to a one-line reason.
std::optional<PlusOptions> ReadPlusOptions(const BusUrl& url, std::string& error);

}  // namespace gpib
