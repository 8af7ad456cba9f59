// t55t65-sim-adapter: a simulated "++" GPIB adapter with a virtual stage
// controller behind it, on a pseudo-terminal or a loopback TCP port, for
// trying t55t65-panel --bus without hardware.
//
//   t55t65-sim-adapter [--tcp PORT] [--flavor prologix|ar488] [--firmware NAME]
//                      [--verstr TEXT] [--address N] [--reset-ms N] [--char-delay-us N]
//                      [--fault silent|garbled|unplugged] [--fault-after-ms N]
//                      [--listen ADDRESS] [--log-lines] [--replace-unread]
//
// Prints the pseudo-terminal's device node (or the TCP port) on one line, then
// serves until it is interrupted. --listen puts the TCP port on another
// numeric address (of a test network of one's own); --log-lines prints each
// command line the controller receives as "received SECONDS LINE".
// --replace-unread makes a new query's reply replace an unread one; by
// default the controller keeps it, and the new reply waits behind it.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "gpib/bounded_integer.h"
#include "gpib/constants.h"
#include "sim/adapter/adapter_server.h"
#include "timing/clock.h"
#include "sim/line_log.h"

namespace {

volatile std::sig_atomic_t gStop = 0;

void onSignal(int) { gStop = 1; }

int usage(const std::string& why) {
  std::cerr << "t55t65-sim-adapter: " << why << "\n"
            << "usage: t55t65-sim-adapter [--tcp PORT] [--flavor prologix|ar488] [--firmware NAME]\n"
            << "         [--verstr TEXT] [--address N] [--reset-ms N] [--char-delay-us N]\n"
            << "         [--fault silent|garbled|unplugged] [--fault-after-ms N]\n"
            << "         [--listen ADDRESS] [--log-lines]\n"
            << "         [--replace-unread]\n"
            << "firmware names: " << sim::FirmwareNames() << "\n";
  return 2;
}

bool number(const char* text, long low, long high, long& value) {
  const std::optional<long> read = gpib::ReadBoundedInteger(text, low, high, gpib::kArgumentForm);
  if (read) value = *read;
  return read.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  sim::AdapterServerConfig config;
  sim::AdapterFault fault = sim::AdapterFault::kNone;
  long faultAfterMs = 0;
  bool logLines = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return (usage("a simulated \"++\" adapter"), 0);
    if (arg == "--log-lines") {
      logLines = true;
      continue;
    }
    if (arg == "--replace-unread") {
      config.controller.holdUnreadReply = false;
      continue;
    }
    if (i + 1 >= argc) return usage(arg + " needs a value (or is not an option)");
    const char* value = argv[++i];
    long n = 0;
    if (arg == "--tcp" && number(value, 0, 65535, n)) {
      config.tcp = true;
      config.port = static_cast<int>(n);
    } else if (arg == "--flavor" &&
               (std::strcmp(value, "prologix") == 0 || std::strcmp(value, "ar488") == 0)) {
      config.profile.family = std::strcmp(value, "ar488") == 0 ? sim::AdapterFamily::kAr488
                                                               : sim::AdapterFamily::kPrologix;
    } else if (arg == "--firmware") {
      if (!sim::ApplyFirmwareName(value, config.profile)) {
        return usage(std::string("--firmware ") + value + ": not a firmware this adapter knows");
      }
    } else if (arg == "--verstr" && *value != '\0') {
      config.profile.versionString = value;
    } else if (arg == "--address" && number(value, 0, gpib::kMaxAddress, n)) {
      config.profile.deviceAddress = static_cast<int>(n);
    } else if (arg == "--reset-ms" && number(value, 0, 60000, n)) {
      config.profile.resetDelay = std::chrono::milliseconds(n);
    } else if (arg == "--char-delay-us" && number(value, 0, 1000000, n)) {
      config.charDelay = std::chrono::microseconds(n);
    } else if (arg == "--fault-after-ms" && number(value, 0, 86400000, n)) {
      faultAfterMs = n;
    } else if (arg == "--listen") {
      config.address = value;
    } else if (arg == "--fault") {
      const std::string f = value;
      if (f == "silent") {
        fault = sim::AdapterFault::kSilent;
      } else if (f == "garbled") {
        fault = sim::AdapterFault::kGarbled;
      } else if (f == "unplugged") {
        fault = sim::AdapterFault::kUnplugged;
      } else {
        return usage("--fault " + f + ": not silent, garbled or unplugged");
      }
    } else {
      return usage(arg + " " + value + ": not understood");
    }
  }

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  timing::SteadyClock clock;
  sim::AdapterServer server(clock, config);
  std::string error;
  if (!server.start(error)) {
    std::cerr << "t55t65-sim-adapter: " << error << "\n";
    return 1;
  }
  if (logLines) {
    server.with([](sim::PlusAdapter&, sim::VirtualController& c) {
      c.observeReceivedLines(sim::LineLogger(stdout));
      return 0;
    });
  }
  if (config.tcp) {
    std::cout << server.port() << std::endl;
  } else {
    std::cout << server.devicePath() << std::endl;
  }
  const auto started = std::chrono::steady_clock::now();
  while (gStop == 0) {
    if (fault != sim::AdapterFault::kNone &&
        std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(faultAfterMs)) {
      server.setFault(fault);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  server.stop();
  // The last line says whether anything saved the adapter's settings.
  const long eepromWrites =
      server.with([](sim::PlusAdapter& a, auto&) { return a.counters().eepromWrites; });
  std::cout << "EEPROM writes: " << eepromWrites << std::endl;
  return 0;
}
