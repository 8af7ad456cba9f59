// Faults injected into the scripted sessions through the real main panel and
// its handlers.
#include <gtest/gtest.h>

#include "tests/fault/panel_rig.h"
#include "tests/fault/sweep_cases.h"

namespace fault {
namespace {

class FaultFreeSessionOnPanel : public ::testing::TestWithParam<Baseline> {};

TEST_P(FaultFreeSessionOnPanel, DoesWhatItScripts) { ExpectBaseline(RunOnPanel, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Sessions, FaultFreeSessionOnPanel, ::testing::ValuesIn(Baselines()),
                         BaselineName);

class FaultSweepOnPanel : public ::testing::TestWithParam<SweepParam> {};

TEST_P(FaultSweepOnPanel, EveryCallSurvivesTheFault) {
  SweepEveryCall(RunOnPanel, std::get<0>(GetParam()), std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Sessions, FaultSweepOnPanel, ::testing::ValuesIn(SweepParams()),
                         SweepParamName);

}  // namespace
}  // namespace fault
