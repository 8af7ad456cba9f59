#include "bus_fixture.h"

#include <cstdlib>

namespace controller {
namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

BusFixture::BusFixture() {
  bus.attachDevice(0, kControllerAddress, stage);
  host.markInto(trace);
}

void BusFixture::TearDown() { EXPECT_FALSE(host.pumpLimitReached) << "the wait did not end"; }

std::shared_ptr<sim::StubDevice> BusFixture::attachStub(int address) {
  auto stub = std::make_shared<sim::StubDevice>();
  bus.attachDevice(0, address, stub);
  return stub;
}

std::shared_ptr<sim::StubDevice> BusFixture::connectFreshStub(int address) {
  bus.detachDevice(0, address);
  auto stub = attachStub(address);
  connect(static_cast<std::int16_t>(address));
  return stub;
}

void BusFixture::connect(std::int16_t address) {
  link.OpenDevice(0, address);
  takeCalls();
}

std::vector<std::string> BusFixture::takeCalls() {
  const std::string all = trace.str();
  std::vector<std::string> lines;
  std::size_t start = consumed_;
  for (std::size_t end = all.find('\n', start); end != std::string::npos;
       end = all.find('\n', start)) {
    lines.push_back(compact(all.substr(start, end - start)));
    start = end + 1;
  }
  consumed_ = start;
  return lines;
}

std::string BusFixture::compact(const std::string& line) {
  if (startsWith(line, "#")) return line;
  const std::size_t statusAt = line.rfind(" ibsta=");
  std::string call = line.substr(0, statusAt);
  const std::string status = statusAt == std::string::npos ? "" : line.substr(statusAt);

  const std::string name = call.substr(0, call.find('('));
  if (name == "ibfind" || name == "ibdev") {
    const std::size_t resultAt = call.rfind(" = ");
    if (resultAt != std::string::npos) {
      const long descriptor = std::strtol(call.c_str() + resultAt + 3, nullptr, 10);
      if (descriptor > 0) {
        descriptorNames_[descriptor] = name == "ibfind" ? "B" : "D";
        call = call.substr(0, resultAt + 3) + descriptorNames_[descriptor];
      }
    }
  } else if (name != "ibwait") {
    // Every other call takes a descriptor as its first argument.
    const std::size_t open = call.find('(');
    const std::size_t close = call.find_first_of(",)", open);
    if (open != std::string::npos && close != std::string::npos) {
      const long unit = std::strtol(call.c_str() + open + 1, nullptr, 10);
      if (const auto it = descriptorNames_.find(unit); it != descriptorNames_.end()) {
        call = call.substr(0, open + 1) + it->second + call.substr(close);
      }
    }
  }
  if (status.find(" ERR") != std::string::npos) call += " ERR";
  if (status.find(" SRQI") != std::string::npos) call += " SRQI";
  return call;
}

int CountPrefix(const std::vector<std::string>& calls, const std::string& prefix) {
  int count = 0;
  for (const std::string& call : calls) count += startsWith(call, prefix) ? 1 : 0;
  return count;
}

}  // namespace controller
