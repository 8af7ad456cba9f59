// A traced session with the virtual stage controller on the simulated bus:
// what the panel's link does to connect, query, step and wait, with every
// driver call written to standard output by the bus monitor.
//
//   t55t65-bus-demo [--gpib-library PATH]
//
// With --gpib-library the session goes through that driver library, loaded
// as the program loads one (a stand-in driver with the virtual controller
// inside gives the very same trace).
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "gpib/constants.h"
#include "gpib/system_driver.h"
#include "gpib/trace.h"
#include "sim/clock.h"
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

}  // namespace

int main(int argc, char* argv[]) {
  sim::SteadyClock clock;
  sim::SimulatedBus simulated(clock);
  std::unique_ptr<gpib::Driver> library;
  if (argc == 3 && std::string(argv[1]) == "--gpib-library") {
    gpib::SystemDriverLoad load = gpib::LoadSystemDriver(argv[2]);
    if (!load.driver) {
      std::cerr << load.message << "\n";
      return 1;
    }
    library = std::move(load.driver);
  } else if (argc != 1) {
    std::cerr << "usage: t55t65-bus-demo [--gpib-library PATH]\n";
    return 2;
  } else {
    simulated.attachDevice(kBoard, kAddress, std::make_shared<sim::VirtualController>(clock));
  }
  gpib::TracingDriver bus(library ? *library : static_cast<gpib::Driver&>(simulated), std::cout);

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
  // The step takes about a quarter of a second. Waiting a second before the
  // first test keeps the trace the same from run to run: the request for
  // service is there at the first SRQ test.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Wait for the end of the move: the SRQ test, then a serial poll.
  for (int pass = 0; pass < 200; ++pass) {
    const int status = bus.ibwait(kBoard, 0);
    if (gpib::HasError(status)) break;
    if ((status & gpib::kSrqi) != 0) {
      char statusByte = 0;
      bus.ibrsp(device, &statusByte);
      if ((statusByte & 0x40) != 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  queryStatus(bus, device);
  queryPosition(bus, device);
  bus.ibonl(device, 0);
  bus.ibonl(board, 0);
  return 0;
}
