#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace epics {

// What t55t65-ca's command line asks for:
//   t55t65-ca [--access FILE] [--trace FILE] [--trace-monotonic] MOTOR_FILE
//   t55t65-ca --help | --version
// An option's value follows it as the next argument or after "=".
struct CommandLine {
  enum class Action { kServe, kHelp, kVersion, kRefused };
  Action action = Action::kRefused;
  std::string motorFile;
  std::string accessFile;  // empty: every client may write
  std::string traceFile;   // empty: no trace; "-": standard error
  bool traceMonotonic = false;
  // kRefused: why, for standard error (the usage follows it).
  std::string error;
};

// `arguments` without the program's name.
CommandLine ReadCommandLine(const std::vector<std::string>& arguments);

// The usage text that --help prints.
void PrintUsage(std::ostream& out);

}  // namespace epics
