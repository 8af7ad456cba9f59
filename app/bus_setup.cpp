#include "app/bus_setup.h"

#include <iostream>
#include <string>

namespace app {

bool BusSetup::build(const Options& options, QString& error, QString& notice) {
  // A back end's notice goes to standard error, and into a trace kept
  // elsewhere, in its place among the calls.
  notice = QString::fromStdString(stack_.build(options.bus, [this](const std::string& line) {
    std::cerr << "t55t65-panel: " << line << std::endl;
    stack_.traceNotice(line);
  }));

  if (options.traceFile) {
    std::string reason;
    if (!stack_.traceToFile(options.traceFile->toStdString(), reason)) {
      error = QString::fromStdString(reason);
      return false;
    }
  }
  return true;
}

}  // namespace app
