// Faults injected into the scripted sessions at the level of the link and the
// command set, with a double of the panel's handlers.
#include <gtest/gtest.h>

#include "tests/fault/double_rig.h"
#include "tests/fault/sweep_cases.h"

namespace fault {
namespace {

class FaultFreeSessionOnDouble : public ::testing::TestWithParam<Baseline> {};

TEST_P(FaultFreeSessionOnDouble, DoesWhatItScripts) {
  ExpectBaseline(RunOnPanelDouble, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Sessions, FaultFreeSessionOnDouble, ::testing::ValuesIn(Baselines()),
                         BaselineName);

class FaultSweepOnDouble : public ::testing::TestWithParam<SweepParam> {};

TEST_P(FaultSweepOnDouble, EveryCallSurvivesTheFault) {
  SweepEveryCall(RunOnPanelDouble, std::get<0>(GetParam()), std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Sessions, FaultSweepOnDouble, ::testing::ValuesIn(SweepParams()),
                         SweepParamName);

}  // namespace
}  // namespace fault
