#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "epics/motor_config.h"

namespace epics {

// The motor file: one section per motor, its name the record name.
//
//   # comment (a "#" starts one anywhere on a line)
//   [LAB:m1]
//   bus = simulate      # simulate, driver, driver:PATH or a bus URL
//   board = 0           # 0 to 15
//   address = 7         # 0 to 30
//   axis = 1            # 1 to 4
//   mres = 0.001        # user units per pulse, not 0 (negative reverses)
//   egu = mm            # at most 8 characters
//   desc = sample x     # at most 40 characters
//   prec = 3            # 0 to 15
//   velo = 1            # user units per second; vbas and jvel likewise
//   accl = 0.2          # seconds to full speed
//   hlm = 10            # the user soft limits (none when not given)
//   llm = -10
//   homf = 3            # the origin type (1 to 4) HOMF runs; homr likewise
//
// Keys are lower case; blanks around "=" and around a value are optional.
// Every section needs its bus; the rest default as MotorConfig says. A
// driver:PATH here is the choice of whoever starts the server, so any path
// is taken. Speeds must come to pulse rates the controller takes (VELO and
// JVEL 1 to 240000, VBAS 0 to 9999 pulses per second), ACCL to a ramp of 0
// to 9999 ms. Two sections may not drive one axis of one controller (the
// same bus text, board, address and axis).
struct MotorFileReading {
  std::vector<MotorConfig> motors;  // in the file's order; empty on a fault
  // Every fault found, "FILE:LINE: reason", in the file's order of lines.
  std::vector<std::string> errors;
};

// `text` as the contents of the file `fileName` (for the messages).
MotorFileReading ReadMotorText(std::string_view text, const std::string& fileName);
// The file at `path`; one that cannot be read is one error "PATH: reason".
MotorFileReading ReadMotorFile(const std::string& path);

}  // namespace epics
