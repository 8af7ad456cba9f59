#pragma once

namespace fault {

// Counts the faults the sweep injected and survived in this test run; the
// totals are printed once at its end, as
//   fault sweep: faults injected: N, survived: M
// (scripts/reliability.sh reads that line).
void CountInjection(bool survived);

}  // namespace fault
