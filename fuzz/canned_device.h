#pragma once

#include <cstdint>
#include <string>

#include "sim/device.h"

namespace fuzz {

// A listener that answers every write with the same bytes, put into its
// output queue as they stand (no terminator added), and never asks for
// service. Stands in for a controller whose replies are arbitrary.
class CannedDevice final : public sim::Device {
 public:
  explicit CannedDevice(std::string reply) : reply_(std::move(reply)) {}

  bool listening() const override { return true; }
  void receive(const std::string& bytes) override {
    written_ += bytes;
    output_ = reply_;
  }
  std::string& output() override { return output_; }
  bool requestingService() const override { return false; }
  std::uint8_t serialPoll() override { return 0; }

  const std::string& written() const { return written_; }

 private:
  std::string reply_;
  std::string output_;
  std::string written_;
};

}  // namespace fuzz
