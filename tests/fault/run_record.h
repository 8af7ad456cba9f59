#pragma once

#include <string>
#include <vector>

#include "tests/fault/call_trigger.h"

namespace fault {

// A text the panel showed, and how many driver calls had been made by then.
struct Shown {
  long afterCalls = 0;
  std::string text;
};

// Everything a finished session leaves for the checks.
struct RunRecord {
  std::vector<CallRecord> calls;
  std::vector<Shown> statusShown;    // every text put into txtStatus
  std::vector<Shown> positionShown;  // every text put into txtPosition
  bool closed = false;               // the last close request closed the panel
  bool hung = false;                 // a wait or the session had to be cut off
  std::vector<int> openDescriptors;  // units still online after the session
  long waits = 0;                    // waits for the end of a move
  long waitsEndedByStop = 0;
  bool lockedAfterWait = false;  // a control stayed disabled after a wait
};

// What is wrong with a run that had `kind` injected at call `faultAt`
// (faultAt -1: no fault); empty when nothing is.
std::vector<std::string> CheckRun(const RunRecord& run, long faultAt, FaultKind kind);

}  // namespace fault
