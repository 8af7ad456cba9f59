#include "sim/stub_device.h"

namespace sim {

void StubDevice::requestService(std::uint8_t statusByte, bool hold) {
  requesting_ = true;
  hold_ = hold;
  statusByte_ = statusByte;
}

void StubDevice::receive(const std::string& bytes) {
  received_ += bytes;
  if (reply_) output_ = *reply_;
}

std::uint8_t StubDevice::serialPoll() {
  ++polls_;
  if (!requesting_) return 0;
  const std::uint8_t byte = statusByte_;
  if (!hold_) requesting_ = false;
  return byte;
}

}  // namespace sim
