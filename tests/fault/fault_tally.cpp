#include "tests/fault/fault_tally.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace fault {
namespace {

long injected = 0;
long survived = 0;

class TallyPrinter final : public ::testing::Environment {
 public:
  void TearDown() override {
    if (injected == 0) return;
    std::printf("fault sweep: faults injected: %ld, survived: %ld\n", injected, survived);
    std::fflush(stdout);
  }
};

[[maybe_unused]] const ::testing::Environment* const kPrinter =
    ::testing::AddGlobalTestEnvironment(new TallyPrinter);

}  // namespace

void CountInjection(bool ok) {
  ++injected;
  if (ok) ++survived;
}

}  // namespace fault
