#pragma once

#include <QString>

#include "bus/bus_stack.h"
#include "app/command_line.h"
#include "gpib/driver.h"

namespace app {

// The panel's bus, built from its command line (see BusStack).
class BusSetup {
 public:
  BusSetup() = default;
  BusSetup(const BusSetup&) = delete;
  BusSetup& operator=(const BusSetup&) = delete;

  // Builds the stack for `options`. False with `error` set when the trace file
  // cannot be opened. A system driver that cannot be loaded is no error: `notice`
  // then tells why, and the panel will report the missing board.
  bool build(const Options& options, QString& error, QString& notice);

  gpib::Driver& driver() { return stack_.driver(); }

  // Writes what the trace still holds back (the count of an open run of
  // identical lines), for a program that ends without its destructors.
  void endTrace() { stack_.endTrace(); }

 private:
  bus::BusStack stack_;
};

}  // namespace app
