#pragma once
#include <optional>
#include <string>
#include "bus/bus_stack.h"

namespace epics {

struct MotorConfig {
  std::string name;          // the section's name: the record name, the PV prefix of its fields
  int line = 0;              // the file's line of the section's header, for messages
  std::string bus;           // the text as written: sections whose texts agree share the bus
  bus::BusChoice busChoice;  // what it names (station/'s reading of bus texts)
  int board = 0;
  int address = 7;
  int axis = 1;
  double mres = 1.0;         // user units per pulse; negative reverses
  std::string egu;           // at most 8 characters (the protocol's limit)
  std::string desc;          // at most 40 characters
  int prec = 3;              // PREC
  // Speeds in user units per second, ACCL in seconds; empty: the stage service's defaults
  // (driving speed 1000, initial speed 100 pulses/s, rate 200 ms) converted by MRES.
  std::optional<double> velo, vbas, accl, jvel;
  // User soft limits; none when not given.
  std::optional<double> hlm, llm;
  int homf = 1;              // origin type 1-4 that HOMF runs
  int homr = 1;              // likewise HOMR
};

}  // namespace epics
