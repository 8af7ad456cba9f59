#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fault/call_trigger.h"
#include "tests/fault/run_record.h"
#include "tests/fault/session_script.h"

namespace fault {

// Plays a session with `kind` injected at call `faultAt` (-1: none).
using SessionRunner = std::function<RunRecord(const SessionScript&, long faultAt, FaultKind)>;

const SessionScript& ScriptNamed(const std::string& name);

// What a session does without a fault; otherwise the sweep would inject its
// faults into something else.
struct Baseline {
  std::string session;
  std::string lastStatus;
  std::string lastPosition;  // "*": any
  long waits;
  long waitsEndedByStop;
  std::string mustWrite;  // a line the session must have sent
};
inline void PrintTo(const Baseline& b, std::ostream* os) { *os << b.session; }
const std::vector<Baseline>& Baselines();
void ExpectBaseline(const SessionRunner& run, const Baseline& expected);

// Injects `kind` at every driver call of the fault-free session in turn (for
// a cut reply: every read) and checks each run; counts every injection.
void SweepEveryCall(const SessionRunner& run, const std::string& session, FaultKind kind);

using SweepParam = std::tuple<std::string, FaultKind>;
std::vector<SweepParam> SweepParams();
std::string SweepParamName(const ::testing::TestParamInfo<SweepParam>& info);
std::string BaselineName(const ::testing::TestParamInfo<Baseline>& info);

}  // namespace fault
