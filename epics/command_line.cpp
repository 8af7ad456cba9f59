#include "epics/command_line.h"

#include <optional>

namespace epics {
namespace {

constexpr const char* kProgram = "t55t65-ca";

struct ValueOption {
  const char* name;
  std::string CommandLine::*target;
};
constexpr ValueOption kValueOptions[] = {
    {"--access", &CommandLine::accessFile},
    {"--trace", &CommandLine::traceFile},
};

CommandLine refused(std::string why) {
  CommandLine line;
  line.action = CommandLine::Action::kRefused;
  line.error = std::move(why);
  return line;
}

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      line.action = CommandLine::Action::kHelp;
      return line;
    }
    if (argument == "--version") {
      line.action = CommandLine::Action::kVersion;
      return line;
    }
    if (argument == "--trace-monotonic") {
      line.traceMonotonic = true;
      continue;
    }
    if (argument == "--") {
      files.insert(files.end(), arguments.begin() + static_cast<long>(i) + 1, arguments.end());
      break;
    }
    bool taken = false;
    for (const ValueOption& option : kValueOptions) {
      const std::string name = option.name;
      std::optional<std::string> value;
      if (argument == name) {
        if (i + 1 >= arguments.size()) return refused(name + ": no file named.");
        value = arguments[++i];
      } else if (argument.starts_with(name + "=")) {
        value = argument.substr(name.size() + 1);
      } else {
        continue;
      }
      if (value->empty()) return refused(name + ": no file named.");
      if (!(line.*option.target).empty()) return refused(name + " is given twice.");
      line.*option.target = *value;
      taken = true;
      break;
    }
    if (taken) continue;
    if (argument.size() > 1 && argument.starts_with("-")) {
      return refused("unknown option '" + argument + "'.");
    }
    files.push_back(argument);
  }
  if (files.empty()) return refused("no motor file named.");
  if (files.size() > 1) return refused("only one motor file: '" + files[1] + "' is a second.");
  line.motorFile = files.front();
  line.action = CommandLine::Action::kServe;
  return line;
}

void PrintUsage(std::ostream& out) {
  out << "Usage: " << kProgram << " [OPTIONS] MOTOR_FILE\n"
      << "A Channel Access server: every section of MOTOR_FILE is a motor record\n"
      << "(NAME.VAL, NAME.RBV, NAME.DMOV, NAME.STOP, ...) on an axis of a stage\n"
      << "controller on GPIB, for any EPICS client. See docs/epics.md.\n"
      << "  --access FILE  who may write, as an EPICS access security file (UAG,\n"
      << "                 HAG, ASG(DEFAULT)); without it any client may write\n"
      << "  --trace FILE   write every driver call to FILE (- for standard error)\n"
      << "  --trace-monotonic  stamp the trace with the system's monotonic clock\n"
      << "                 (seconds since boot), to set it beside other programs' times\n"
      << "  --version      print the version and exit\n"
      << "  --help         print this and exit\n"
      << "The network: EPICS_CA_SERVER_PORT (5064), EPICS_CA_REPEATER_PORT (5065),\n"
      << "EPICS_CAS_INTF_ADDR_LIST, EPICS_CAS_BEACON_ADDR_LIST,\n"
      << "EPICS_CAS_AUTO_BEACON_ADDR_LIST, EPICS_CA_BEACON_PERIOD,\n"
      << "EPICS_CA_MAX_ARRAY_BYTES.\n"
      << "SIGINT or SIGTERM stops every moving axis and takes the units offline.\n";
}

}  // namespace epics
