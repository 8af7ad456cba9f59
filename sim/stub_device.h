#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/device.h"

namespace sim {

// A bus device whose answers a test sets by hand: a fixed reply to every
// write, bytes queued at once, and a service request with a chosen status
// byte (held through polls when asked, like a device whose request nobody
// serves).
class StubDevice final : public Device {
 public:
  void setListening(bool listening) { listening_ = listening; }
  // After every write the output becomes `reply` (nothing when unset).
  void setReply(std::string reply) { reply_ = std::move(reply); }
  void queueOutput(const std::string& bytes) { output_ += bytes; }
  void setEoi(bool eoi) { eoi_ = eoi; }
  // Asserts SRQ with `statusByte`. A poll returns the byte and clears the
  // request, unless `hold` keeps it asserted.
  void requestService(std::uint8_t statusByte, bool hold = false);

  const std::string& received() const { return received_; }
  int pollCount() const { return polls_; }

  // Device
  bool listening() const override { return listening_; }
  void receive(const std::string& bytes) override;
  std::string& output() override { return output_; }
  bool outputEndsWithEoi() const override { return eoi_; }
  bool requestingService() const override { return requesting_; }
  std::uint8_t serialPoll() override;

 private:
  bool listening_ = true;
  bool eoi_ = true;
  std::optional<std::string> reply_;
  std::string output_;
  std::string received_;
  bool requesting_ = false;
  bool hold_ = false;
  std::uint8_t statusByte_ = 0;
  int polls_ = 0;
};

}  // namespace sim
