#pragma once

#include "tests/fault/call_trigger.h"
#include "tests/fault/run_record.h"
#include "tests/fault/session_script.h"

namespace fault {

// Plays `script` through the real main panel (its handlers, on the platform
// QApplication runs on) against a virtual controller on a fresh simulated
// bus, with `kind` injected at call `faultAt` (-1: none). Needs a
// QApplication.
RunRecord RunOnPanel(const SessionScript& script, long faultAt, FaultKind kind);

}  // namespace fault
