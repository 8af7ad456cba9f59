#include "tests/support/test_link_host.h"

#include <thread>

namespace t55test {

HostTime RealTime() {
  const auto sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return {sleep, sleep};
}

HostTime ManualTime(timing::ManualClock& clock) {
  const auto advance = [&clock](std::chrono::milliseconds d) { clock.advance(d); };
  return {advance, advance};
}

void TestLinkHost::processEvents(std::chrono::milliseconds maxWait) {
  pumpWaits.push_back(maxWait);
  const int number = ++pumps;
  if (trace_ != nullptr) *trace_ << "# pump " << number << "\n";
  // No event arrives unless scripted, so the pump waits its whole allowance.
  time_.pump(maxWait);
  if (const auto it = pumpActions_.find(number); it != pumpActions_.end()) it->second();
  if (onEveryPump) onEveryPump();
  if (number >= pumpLimit_) {
    pumpLimitReached = true;
    bStop = true;
  }
}

void TestLinkHost::pause(std::chrono::milliseconds duration) {
  pauses.push_back(duration);
  const int number = static_cast<int>(pauses.size());
  if (trace_ != nullptr) *trace_ << "# pause " << duration.count() << " ms\n";
  time_.pause(duration);
  if (const auto it = pauseActions_.find(number); it != pauseActions_.end()) it->second();
}

}  // namespace t55test
