#include "service_fixture.h"

#include <algorithm>

namespace service {

ServiceFixture::ServiceFixture() {
  clock.advance(std::chrono::seconds(5));  // nothing need start at time 0
  // The wait is ended by the controller's request in these tests, not by the
  // fallback for a lost one, unless a test says otherwise.
  timing.lostRequestGrace = milliseconds(60000);
}

void ServiceFixture::makeService() { makeService(timing); }

void ServiceFixture::makeService(const ServiceTiming& serviceTiming) {
  if (!stage) {
    stage = std::make_shared<sim::VirtualController>(clock, stageConfig);
    stage->recordReceivedLines();
    bus.attachDevice(0, kAddress, stage);
  }
  service = std::make_unique<StageService>(*serviceDriver, 0, kAddress, clock, serviceTiming);
  service->subscribe([this](const AxisSnapshot& snapshot) { published.push_back(snapshot); });
  run(milliseconds(0));
  takeLines();
  takeCalls();
}

Lines ServiceFixture::takeLines() {
  const Lines& all = stage->receivedLines();
  Lines fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(linesTaken_, all.size())),
              all.end());
  linesTaken_ = all.size();
  return fresh;
}

Lines ServiceFixture::takeCommandLines() {
  Lines lines = takeLines();
  std::erase_if(lines, IsQuery);
  return lines;
}

Lines ServiceFixture::takeCalls() {
  const std::string all = trace.str();
  Lines calls;
  std::istringstream in(all.substr(std::min(traceTaken_, all.size())));
  traceTaken_ = all.size();
  for (std::string line; std::getline(in, line);) calls.push_back(line);
  return calls;
}

std::vector<AxisSnapshot> ServiceFixture::publishedFor(int axis) const {
  std::vector<AxisSnapshot> found;
  for (const AxisSnapshot& snapshot : published) {
    if (snapshot.axis == axis) found.push_back(snapshot);
  }
  return found;
}

int Count(const Lines& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

bool IsQuery(const std::string& line) {
  return !line.empty() && (line.front() == '%' || line.front() == '?');
}

}  // namespace service
