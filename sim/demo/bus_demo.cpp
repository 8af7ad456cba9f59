// A traced session with the virtual stage controller on the simulated bus:
// what the panel's link does to connect, query, step and wait, with every
// driver call written to standard output by the bus monitor, each behind its
// time, runs of identical lines folded.
//
//   t55t65-bus-demo [--gpib-library PATH]
//
// With --gpib-library the session goes through that driver library, loaded
// as the program loads one (a stand-in driver with the virtual controller
// inside gives the same trace).
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "gpib/constants.h"
#include "gpib/loaded/system_driver.h"
#include "gpib/trace.h"
#include "gpib/trace_log.h"
#include "timing/clock.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"

namespace {

constexpr int kBoard = 0;
constexpr int kAddress = 7;

void send(gpib::Driver& bus, int ud, const std::string& line) {
  const std::string bytes = line + "\r\n";
  bus.ibwrt(ud, bytes.data(), static_cast<long>(bytes.size()));
}

void queryStatus(gpib::Driver& bus, int ud) {
  send(bus, ud, "%X1");
  char reply[4] = {};
  bus.ibrd(ud, reply, 4);
}

void queryPosition(gpib::Driver& bus, int ud) {
  send(bus, ud, "?X1");
  std::string reply(256, ' ');
  bus.ibrd(ud, reply.data(), 256);
}

constexpr char kUsage[] =
    "Usage: t55t65-bus-demo [--gpib-library PATH] [--help]\n"
    "\n"
    "Runs one session with the virtual stage controller on the simulated GPIB bus\n"
    "(board 0, address 7) and prints the bus monitor's line for every driver call\n"
    "to standard output, as --trace of t55t65-panel writes it: connect, select\n"
    "axis X1, query status and position, step 100 pulses, wait for the\n"
    "controller's service request and serial-poll it, query again, take the\n"
    "device and the board offline. It runs in real time (well under a second)\n"
    "and needs no hardware and no display.\n"
    "\n"
    "  --gpib-library PATH  run the session through the GPIB driver library at\n"
    "                       PATH instead (a stand-in with the virtual controller\n"
    "                       inside, such as the test build's, gives the same trace)\n"
    "  --help, -h           print this text and exit\n";

}  // namespace

int main(int argc, char* argv[]) {
  const char* libraryPath = nullptr;
  if (argc == 3 && std::strcmp(argv[1], "--gpib-library") == 0) {
    libraryPath = argv[2];
  } else if (argc > 1) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
      std::cout << kUsage;
      return 0;
    }
    std::cerr << "t55t65-bus-demo: unknown option '" << argv[1] << "'\n"
              << "Try 't55t65-bus-demo --help'.\n";
    return 2;
  }
  timing::SteadyClock clock;
  sim::SimulatedBus simulated(clock);
  std::unique_ptr<gpib::Driver> library;
  if (libraryPath != nullptr) {
    gpib::SystemDriverLoad load = gpib::LoadSystemDriver(libraryPath);
    if (!load.driver) {
      std::cerr << "t55t65-bus-demo: " << load.message << "\n";
      return 1;
    }
    library = std::move(load.driver);
  } else {
    simulated.attachDevice(kBoard, kAddress, std::make_shared<sim::VirtualController>(clock));
  }
  gpib::TraceLog log(std::cout);
  gpib::TracingDriver bus(library ? *library : static_cast<gpib::Driver&>(simulated), log);

  const int board = bus.ibfind("GPIB" + std::to_string(kBoard));
  bus.ibconfig(board, gpib::kIbcAutopoll, 0);
  const int device = bus.ibdev(kBoard, kAddress, 0, gpib::kT1s, 1, 0x140A);
  short listen = 0;
  bus.ibln(device, kAddress, 0, &listen);
  if (gpib::HasError(bus.ibsta()) || listen == 0) {
    std::cerr << "The virtual controller did not answer.\n";
    return 1;
  }

  send(bus, device, "X1");
  queryStatus(bus, device);
  queryPosition(bus, device);

  send(bus, device, "X1L100R200F1000P100UG");
  // Wait for the end of the move: the SRQ test, then a serial poll.
  for (int pass = 0; pass < 200; ++pass) {
    const int status = bus.ibwait(kBoard, 0);
    if (gpib::HasError(status)) break;
    if ((status & gpib::kSrqi) != 0) {
      char statusByte = 0;
      bus.ibrsp(device, &statusByte);
      if ((statusByte & 0x40) != 0) break;
    }
    clock.sleepFor(std::chrono::milliseconds(50));
  }

  queryStatus(bus, device);
  queryPosition(bus, device);
  bus.ibonl(device, 0);
  bus.ibonl(board, 0);
  return 0;
}
