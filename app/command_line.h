#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

#include "bus/bus_stack.h"

namespace app {

struct Options {
  bool simulate = false;
  std::vector<int> simBoards{0};
  std::vector<bus::SimDevice> simDevices{{0, 7}};
  // Where the bus monitor writes; "-" is standard error.
  std::optional<QString> traceFile;
  // The system driver library to load; empty: the known ones in their order.
  QString gpibLibrary;
  // --bus URLs, the n-th serving board n; empty: no such bus.
  QStringList busUrls;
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
