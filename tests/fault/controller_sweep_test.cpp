// Faults injected into scripted sessions at the level of the link and the
// command set, with a double of the panel's handlers: for every driver call
// of each session in turn, ERR on that call, the controller silent from that
// call on, and (for reads) that call's reply cut to one byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "tests/fault/call_trigger.h"
#include "tests/fault/double_rig.h"
#include "tests/fault/fault_tally.h"
#include "tests/fault/run_record.h"
#include "tests/fault/session_script.h"

namespace fault {
namespace {

using Call = sim::SimulatedBus::Call;

const SessionScript& script(const std::string& name) {
  const auto& all = SessionScripts();
  return *std::find_if(all.begin(), all.end(),
                       [&](const SessionScript& s) { return s.name == name; });
}

bool wrote(const RunRecord& run, const std::string& line) {
  return std::any_of(run.calls.begin(), run.calls.end(),
                     [&](const CallRecord& c) { return c.call == Call::kIbwrt && c.line == line; });
}

std::string joined(const std::vector<std::string>& problems) {
  std::string all;
  for (const std::string& p : problems) all += "\n  " + p;
  return all;
}

// Without a fault every session does what it is meant to: otherwise the
// sweep would inject faults into something else.
struct Baseline {
  std::string session;
  std::string lastStatus;
  std::string lastPosition;
  long waits;
  long waitsEndedByStop;
  std::string mustWrite;
};

class FaultFreeSession : public ::testing::TestWithParam<Baseline> {};

TEST_P(FaultFreeSession, DoesWhatItScripts) {
  const Baseline& b = GetParam();
  const RunRecord run = RunOnPanelDouble(script(b.session), -1, FaultKind::kErr);
  EXPECT_TRUE(CheckRun(run, -1, FaultKind::kErr).empty())
      << joined(CheckRun(run, -1, FaultKind::kErr));
  ASSERT_FALSE(run.statusShown.empty());
  ASSERT_FALSE(run.positionShown.empty());
  EXPECT_EQ(run.statusShown.back().text, b.lastStatus);
  if (b.lastPosition != "*") {
    EXPECT_EQ(run.positionShown.back().text, b.lastPosition);
  }
  EXPECT_EQ(run.waits, b.waits);
  EXPECT_EQ(run.waitsEndedByStop, b.waitsEndedByStop);
  if (!b.mustWrite.empty()) {
    EXPECT_TRUE(wrote(run, b.mustWrite)) << b.mustWrite;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, FaultFreeSession,
    ::testing::Values(Baseline{"StartUp", "Stoppage", "0", 0, 0, "X1"},
                      Baseline{"AxisChange", "Stoppage", "0", 0, 0, "%Y1"},
                      Baseline{"StepMoveEndedBySrq", "Stoppage", "100", 1, 0,
                               "X1L100R200F1000P100UG"},
                      Baseline{"OriginReturn", "Origin detection", "0", 1, 0, "X1O"},
                      Baseline{"StopDuringWait", "In operation", "*", 1, 1, "E"},
                      Baseline{"PositionSetting", "Stoppage", "-500", 0, 0, "X1SL-500"},
                      Baseline{"CloseButton", "Stoppage", "0", 0, 0, "E"}),
    [](const ::testing::TestParamInfo<Baseline>& p) { return p.param.session; });

class FaultSweep : public ::testing::TestWithParam<std::tuple<std::string, FaultKind>> {};

TEST_P(FaultSweep, EveryCallSurvivesTheFault) {
  const auto& [name, kind] = GetParam();
  const SessionScript& s = script(name);
  const RunRecord baseline = RunOnPanelDouble(s, -1, kind);
  ASSERT_FALSE(baseline.hung);
  int reported = 0;
  for (long k = 0; k < static_cast<long>(baseline.calls.size()); ++k) {
    const CallRecord& at = baseline.calls[static_cast<std::size_t>(k)];
    if (kind == FaultKind::kCutReply && at.call != Call::kIbrd) continue;
    const RunRecord run = RunOnPanelDouble(s, k, kind);
    const std::vector<std::string> problems = CheckRun(run, k, kind);
    CountInjection(problems.empty());
    if (!problems.empty() && ++reported <= 10) {
      ADD_FAILURE() << FaultName(kind) << " at call " << k << " (" << CallName(at.call) << " "
                    << at.line << ") of " << name << ":" << joined(problems);
    }
  }
}

std::string sweepName(const ::testing::TestParamInfo<std::tuple<std::string, FaultKind>>& info) {
  const char* kinds[] = {"Err", "Silent", "CutReply"};
  return std::get<0>(info.param) + "_" + kinds[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Sessions, FaultSweep,
                         ::testing::Combine(::testing::Values("StartUp", "AxisChange",
                                                              "StepMoveEndedBySrq", "OriginReturn",
                                                              "StopDuringWait", "PositionSetting",
                                                              "CloseButton"),
                                            ::testing::Values(FaultKind::kErr, FaultKind::kSilent,
                                                              FaultKind::kCutReply)),
                         sweepName);

}  // namespace
}  // namespace fault
