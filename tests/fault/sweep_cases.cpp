#include "tests/fault/sweep_cases.h"

#include <algorithm>

#include "tests/fault/fault_tally.h"

namespace fault {
namespace {

using Call = sim::SimulatedBus::Call;

bool wrote(const RunRecord& run, const std::string& line) {
  return std::any_of(run.calls.begin(), run.calls.end(),
                     [&](const CallRecord& c) { return c.call == Call::kIbwrt && c.line == line; });
}

std::string joined(const std::vector<std::string>& problems) {
  std::string all;
  for (const std::string& p : problems) all += "\n  " + p;
  return all;
}

bool sameCalls(const RunRecord& a, const RunRecord& b) {
  return std::equal(a.calls.begin(), a.calls.end(), b.calls.begin(), b.calls.end(),
                    [](const CallRecord& x, const CallRecord& y) {
                      return x.call == y.call && x.ud == y.ud && x.line == y.line;
                    });
}

// Failures reported per sweep; the rest are still counted.
constexpr int kReportLimit = 10;

}  // namespace

const SessionScript& ScriptNamed(const std::string& name) {
  const auto& all = SessionScripts();
  const auto it =
      std::find_if(all.begin(), all.end(), [&](const SessionScript& s) { return s.name == name; });
  if (it == all.end()) throw std::invalid_argument("no session " + name);
  return *it;
}

const std::vector<Baseline>& Baselines() {
  static const std::vector<Baseline> baselines{
      {"StartUp", "Stoppage", "0", 0, 0, "X1"},
      {"AxisChange", "Stoppage", "0", 0, 0, "%Y1"},
      {"StepMovesEndedBySrq", "Stoppage", "0", 2, 0, "X1L100R200F1000P10DG"},
      {"OriginReturn", "Origin detection", "0", 1, 0, "X1O"},
      {"StopDuringWait", "In operation", "*", 1, 1, "E"},
      {"PositionSetting", "Stoppage", "-500", 0, 0, "X1SL-500"},
      {"CloseButton", "Stoppage", "0", 0, 0, "E"},
  };
  return baselines;
}

void ExpectBaseline(const SessionRunner& run, const Baseline& b) {
  const RunRecord r = run(ScriptNamed(b.session), -1, FaultKind::kErr);
  const std::vector<std::string> problems = CheckRun(r, -1, FaultKind::kErr);
  EXPECT_TRUE(problems.empty()) << joined(problems);
  ASSERT_FALSE(r.statusShown.empty());
  ASSERT_FALSE(r.positionShown.empty());
  EXPECT_EQ(r.statusShown.back().text, b.lastStatus);
  if (b.lastPosition != "*") {
    EXPECT_EQ(r.positionShown.back().text, b.lastPosition);
  }
  EXPECT_EQ(r.waits, b.waits);
  EXPECT_EQ(r.waitsEndedByStop, b.waitsEndedByStop);
  EXPECT_TRUE(wrote(r, b.mustWrite)) << b.mustWrite;
}

void SweepEveryCall(const SessionRunner& run, const std::string& session, FaultKind kind) {
  const SessionScript& script = ScriptNamed(session);
  const RunRecord baseline = run(script, -1, kind);
  ASSERT_FALSE(baseline.hung);
  // Call k of a faulted run is call k of the fault-free one only if a
  // session makes the same calls every time.
  ASSERT_TRUE(sameCalls(baseline, run(script, -1, kind))) << session << " is not repeatable";
  int reported = 0;
  for (long k = 0; k < static_cast<long>(baseline.calls.size()); ++k) {
    const CallRecord& at = baseline.calls[static_cast<std::size_t>(k)];
    if (kind == FaultKind::kCutReply && at.call != Call::kIbrd) continue;
    const std::vector<std::string> problems = CheckRun(run(script, k, kind), k, kind);
    CountInjection(problems.empty());
    if (!problems.empty() && ++reported <= kReportLimit) {
      ADD_FAILURE() << FaultName(kind) << " at call " << k << " (" << CallName(at.call) << " "
                    << at.line << ") of " << session << ":" << joined(problems);
    }
  }
}

std::vector<SweepParam> SweepParams() {
  std::vector<SweepParam> params;
  for (const SessionScript& s : SessionScripts())
    for (FaultKind kind : {FaultKind::kErr, FaultKind::kSilent, FaultKind::kCutReply})
      params.emplace_back(s.name, kind);
  return params;
}

std::string SweepParamName(const ::testing::TestParamInfo<SweepParam>& info) {
  static const char* const kKinds[] = {"Err", "Silent", "CutReply"};
  return std::get<0>(info.param) + "_" + kKinds[static_cast<int>(std::get<1>(info.param))];
}

std::string BaselineName(const ::testing::TestParamInfo<Baseline>& info) {
  return info.param.session;
}

}  // namespace fault
