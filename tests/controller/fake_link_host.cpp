#include "fake_link_host.h"

namespace controller {

void FakeLinkHost::processEvents(std::chrono::milliseconds maxWait) {
  pumpWaits.push_back(maxWait);
  const int number = static_cast<int>(pumpWaits.size());
  trace_ << "# pump " << number << "\n";
  // No event arrives unless scripted, so the pump waits its whole allowance.
  clock_.advance(maxWait);
  if (const auto it = pumpActions_.find(number); it != pumpActions_.end()) it->second();
  if (number >= kPumpLimit) throw PumpLimitReached();
}

void FakeLinkHost::pause(std::chrono::milliseconds duration) {
  pauses.push_back(duration);
  const int number = static_cast<int>(pauses.size());
  trace_ << "# pause " << duration.count() << " ms\n";
  clock_.advance(duration);
  if (const auto it = pauseActions_.find(number); it != pauseActions_.end()) it->second();
}

}  // namespace controller
