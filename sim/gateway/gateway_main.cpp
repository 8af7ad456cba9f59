// t55t65-sim-gateway: the virtual stage controller behind a simulated
// LAN/GPIB gateway, over VXI-11 on 127.0.0.1 (or the address given), until
// interrupted.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <pthread.h>

#include "gpib/bounded_integer.h"
#include "gpib/vxi11/messages.h"
#include "sim/gateway/vxi11_gateway.h"
#include "sim/line_log.h"

namespace {

const char kUsage[] =
    "usage: t55t65-sim-gateway [--port N] [--mapper-port N] [--interface NAME] [--alias NAME]\n"
    "                          [--register] [--no-docmd] [--no-bus-commands] [--no-intr]\n"
    "                          [--intr-blocked] [--no-abort] [--fragment BYTES]\n"
    "                          [--max-recv BYTES] [--no-clear] [--replace-unread]\n"
    "                          [--fault NAME]... [--listen ADDRESS] [--log-lines]\n"
    "Serves a virtual stage controller at gpib0,7 over VXI-11 on 127.0.0.1, with a\n"
    "port mapper of its own (ports 0 or absent: free ones). Both ports are printed.\n"
    "  --interface NAME  the interface's name (default gpib0; hpib, gpib1, ...)\n"
    "  --alias NAME      NAME also links to the controller (inst0, as lxi-tools asks)\n"
    "  --register        register the core channel with the system's port mapper\n"
    "                    (rpcbind) on 127.0.0.1:111 while it runs\n"
    "  --no-docmd        offer no device_docmd (bus status) calls\n"
    "  --no-bus-commands refuse every device_docmd with error 8 and answer a serial\n"
    "                    poll of an empty address with 0, as many gateways do\n"
    "  --no-intr         offer no interrupt channel\n"
    "  --no-clear        offer no device_clear\n"
    "  --replace-unread  a new query's reply replaces an unread one (by default the\n"
    "                    controller keeps it, and the new reply waits behind it)\n"
    "  --intr-blocked    accept create_intr_chan but never connect back, as through\n"
    "                    NAT or a firewall\n"
    "  --no-abort        name an abort channel that never answers device_abort, as\n"
    "                    many gateways do\n"
    "  --fragment BYTES  send every reply in fragments of BYTES\n"
    "  --max-recv BYTES  the largest write a link takes (at least 1024 on real gateways)\n"
    "  --fault NAME      once, into the next call it fits: stale-xid, end-at-count,\n"
    "                    partial-timeout, partial-write, drop, drop-read (the\n"
    "                    connection closes instead of a read; the reply stays)\n"
    "  --listen ADDRESS  listen there instead of 127.0.0.1 (numeric; an address of\n"
    "                    a test network of one's own, never a network of others)\n"
    "  --log-lines       print each command line the controller receives, as\n"
    "                    \"received SECONDS LINE\" (SECONDS on the steady clock)\n";

bool number(const char* text, long low, long high, long& value) {
  const std::optional<long> read = gpib::ReadBoundedInteger(text, low, high, gpib::kArgumentForm);
  if (read) value = *read;
  return read.has_value();
}

int refuse(const std::string& why) {
  std::fprintf(stderr, "t55t65-sim-gateway: %s\n%s", why.c_str(), kUsage);
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  sim::gateway::GatewayConfig config;
  std::vector<sim::gateway::GatewayFault> faults;
  bool logLines = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    long value = 0;
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--no-docmd") {
      config.offersDocmd = false;
    } else if (a == "--no-bus-commands") {
      config.noBusCommands = true;
    } else if (a == "--register") {
      config.registerAt = gpib::vxi11::kPortMapperPort;
    } else if (a == "--alias" && hasValue) {
      config.deviceAlias = argv[++i];
    } else if (a == "--interface" && hasValue) {
      config.interfaceName = argv[++i];
    } else if (a == "--intr-blocked") {
      config.interruptsBlocked = true;
    } else if (a == "--no-abort") {
      config.abortAnswers = false;
    } else if (a == "--no-intr") {
      config.offersInterrupts = false;
    } else if (a == "--no-clear") {
      config.offersClear = false;
    } else if (a == "--replace-unread") {
      config.controller.holdUnreadReply = false;
    } else if ((a == "--port" || a == "--mapper-port") && hasValue &&
               number(argv[i + 1], 0, 65535, value)) {
      (a == "--port" ? config.port : config.mapperPort) = static_cast<std::uint16_t>(value);
      ++i;
    } else if (a == "--fragment" && hasValue && number(argv[i + 1], 1, 1 << 20, value)) {
      config.fragmentBytes = static_cast<std::size_t>(value);
      ++i;
    } else if (a == "--max-recv" && hasValue && number(argv[i + 1], 1, 1 << 20, value)) {
      config.maxRecvSize = static_cast<std::uint32_t>(value);
      ++i;
    } else if (a == "--fault" && hasValue) {
      const std::string name = argv[++i];
      if (name == "stale-xid") {
        faults.push_back(sim::gateway::GatewayFault::kStaleXid);
      } else if (name == "end-at-count") {
        faults.push_back(sim::gateway::GatewayFault::kEndAtCount);
      } else if (name == "partial-timeout") {
        faults.push_back(sim::gateway::GatewayFault::kPartialTimeout);
      } else if (name == "partial-write") {
        faults.push_back(sim::gateway::GatewayFault::kPartialWrite);
      } else if (name == "drop") {
        faults.push_back(sim::gateway::GatewayFault::kDrop);
      } else if (name == "drop-read") {
        faults.push_back(sim::gateway::GatewayFault::kDropRead);
      } else {
        return refuse("unknown fault '" + name + "'");
      }
    } else if (a == "--listen" && hasValue) {
      config.address = argv[++i];
    } else if (a == "--log-lines") {
      logLines = true;
    } else {
      return refuse("cannot use '" + a + "'" + (hasValue ? "" : " (a value missing?)"));
    }
  }

  // Interrupted by a signal, the program closes its ports and ends.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  sim::gateway::Vxi11Gateway gateway(config);
  for (sim::gateway::GatewayFault f : faults) gateway.inject(f);
  std::string error;
  if (!gateway.start(error)) {
    std::fprintf(stderr, "t55t65-sim-gateway: %s\n", error.c_str());
    return 1;
  }
  if (logLines) {
    gateway.inspect([](sim::VirtualController& c, sim::SimulatedBus&) {
      c.observeReceivedLines(sim::LineLogger(stdout));
    });
  }
  const char* address = config.address.c_str();
  std::printf("core channel: %s:%u\n", address, gateway.port());
  std::printf("port mapper: %s:%u\n", address, gateway.mapperPort());
  std::printf("panel: t55t65-panel --bus vxi11://%s:%u/%s\n", address, gateway.port(),
              config.interfaceName.c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  gateway.stop();
  return 0;
}
