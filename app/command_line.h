#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

#include "bus/bus_stack.h"

namespace app {

struct Options {
  // The bus: --simulate with --sim-boards and --sim-devices, the --bus URLs,
  // or the system driver library of --gpib-library (empty: the known ones in
  // their order).
  bus::BusChoice bus;
  // Where the bus monitor writes; "-" is standard error.
  std::optional<QString> traceFile;
};

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion, kRefuse };
  Action action = Action::kRun;
  Options options;
  // kHelp / kVersion: the text for standard output; kRefuse: the one-line
  // reason for standard error.
  QString text;
};

// Reads the program's arguments (the first is the program name). Never exits:
// the caller prints the text and chooses the exit code.
CommandLine ParseCommandLine(const QStringList& arguments, const QString& version);

}  // namespace app
