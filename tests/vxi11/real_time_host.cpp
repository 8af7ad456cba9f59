#include "real_time_host.h"

#include <thread>

namespace vxi11test {

void RealTimeHost::processEvents(std::chrono::milliseconds maxWait) {
  ++pumps;
  const auto it = actions_.find(pumps);
  if (it != actions_.end()) it->second();
  if (pumps >= kPumpLimit) {
    pumpLimitReached = true;
    bStop = true;
  }
  std::this_thread::sleep_for(maxWait);
}

void RealTimeHost::pause(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

}  // namespace vxi11test
