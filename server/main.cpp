#include <tango.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bus/trace_file.h"
#include "server/axis_config.h"
#include "station/service_registry.h"
#include "server/t55t65_axis_class.h"

// The classes of this server, for Tango's start-up.
void Tango::DServer::class_factory() {
  add_class(server::T55T65AxisClass::init("T55T65Axis"));
}

namespace {

constexpr const char* kProgram = "t55t65-tango";

void usage(std::ostream& out) {
  out << "Usage: " << kProgram << " INSTANCE [--trace FILE] [Tango options]\n"
      << "A Tango device server of class T55T65Axis: one device per axis of a stage\n"
      << "controller on GPIB. With a database (TANGO_HOST) its devices and their\n"
      << "properties come from there; without one, for trying it out:\n"
      << "  " << kProgram << " test -nodb -dlist t55/axis/1 -ORBendPoint giop:tcp:127.0.0.1:PORT\n"
      << "  " << kProgram << " test -file=FILE\n"
      << "  --allow-driver PATH  let a Bus property of driver:PATH load the driver\n"
      << "                library at PATH (a whole path; again for each library)\n"
      << "  --bus-default BUS  the bus of devices without a Bus property (without it,\n"
      << "                such a device is in FAULT; without a database: simulate)\n"
      << "  --trace FILE  write every driver call to FILE (- for standard error)\n"
      << "  --trace-monotonic  stamp the trace with the system's monotonic clock\n"
      << "                (seconds since boot), to set it beside other programs' times\n"
      << "  --version     print the version and exit\n"
      << "Tango's own options: " << kProgram << " INSTANCE -?\n";
}

// An option with a value, "--name VALUE" or "--name=VALUE", at argv[i]:
// true when argv[i] is that option, with `i` past its value. `value` is left
// empty (and said on standard error) when none is given.
bool valueOption(const char* name, int argc, char* argv[], int& i, std::string& value) {
  const std::string argument = argv[i];
  const std::string joined = std::string(name) + "=";
  if (argument == name) {
    value = i + 1 < argc ? argv[++i] : "";
  } else if (argument.starts_with(joined)) {
    value = argument.substr(joined.size());
  } else {
    return false;
  }
  if (value.empty()) std::cerr << kProgram << ": " << name << ": no value given.\n";
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  // The server's own options go; Tango reads the rest.
  std::vector<char*> tangoArguments;
  std::string tracePath;
  bool monotonic = false;
  server::BusRules busRules;
  for (int i = 0; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--version") {
      std::cout << kProgram << " " << T55_VERSION << "\n";
      return 0;
    }
    if (argument == "--help" || (i == 1 && argument == "-h")) {
      usage(std::cout);
      return 0;
    }
    if (argument == "--trace-monotonic") {
      monotonic = true;
      continue;
    }
    std::string value;
    if (valueOption("--trace", argc, argv, i, value)) {
      if (value.empty()) return 2;
      tracePath = value;
      continue;
    }
    if (valueOption("--allow-driver", argc, argv, i, value)) {
      if (value.empty()) return 2;
      // A bare name or a relative path would be found by a search that
      // others may steer (the library path, the working folder).
      if (!value.starts_with("/")) {
        std::cerr << kProgram << ": --allow-driver: '" << value << "' is not a whole path.\n";
        return 2;
      }
      busRules.allowedDrivers.push_back(value);
      continue;
    }
    if (valueOption("--bus-default", argc, argv, i, value)) {
      if (value.empty()) return 2;
      busRules.busDefault = value;
      continue;
    }
    tangoArguments.push_back(argv[i]);
  }
  if (tangoArguments.size() < 2) {
    usage(std::cerr);
    return 2;
  }
  tangoArguments.push_back(nullptr);
  int tangoCount = static_cast<int>(tangoArguments.size()) - 1;

  bus::TraceFile trace;
  if (!tracePath.empty()) {
    const gpib::TraceClock clock = monotonic ? gpib::SinceBoot : gpib::SinceProgramStart;
    if (std::string error; !trace.open(tracePath, error, clock)) {
      std::cerr << kProgram << ": " << error << "\n";
      return 2;
    }
  }
  station::ServiceRegistry services(
      [](const std::string& line) { std::cerr << kProgram << ": " << line << std::endl; });
  if (trace.isOpen()) services.traceTo(trace.log());
  server::T55T65AxisClass::useServices(&services);

  int status = 0;
  try {
    Tango::Util* tango = Tango::Util::init(tangoCount, tangoArguments.data());
    busRules.database = Tango::Util::_UseDb;
    if (!busRules.busDefault.empty()) {
      // A default that cannot serve is the starter's mistake: said now, once.
      server::AxisProperties defaults;
      defaults.bus = busRules.busDefault;
      const server::ConfigReading check = server::ReadAxisConfig(defaults, busRules);
      if (check.error) {
        std::cerr << kProgram << ": --bus-default: " << check.error->description << std::endl;
        return 2;
      }
    } else if (!busRules.database) {
      std::cerr << kProgram << ": no database: the devices run on the simulated bus "
                << "(--bus-default BUS chooses another)" << std::endl;
    }
    services.useBusRules(busRules);
    tango->server_init();
    std::cout << "Ready to accept request" << std::endl;
    tango->server_run();
    // The devices go, and with the last of a controller's its service: a
    // moving axis is stopped and the units go offline.
    tango->server_cleanup();
  } catch (const std::bad_alloc&) {
    std::cerr << kProgram << ": out of memory" << std::endl;
    status = 1;
  } catch (const CORBA::Exception& e) {
    Tango::Except::print_exception(e);
    status = 1;
  }
  trace.endRun();
  return status;
}
