#pragma once

#include <cstdint>
#include <string>

namespace sim {

// A device on the simulated bus, as the bus sees it.
class Device {
 public:
  virtual ~Device() = default;
  // Whether the device answers as a listener.
  virtual bool listening() const = 0;
  // Bytes written to the device by the controller-in-charge.
  virtual void receive(const std::string& bytes) = 0;
  // Bytes the device has to say (its output queue); the bus takes them as it
  // reads. `eoi` tells whether the last of them carries END.
  virtual std::string& output() = 0;
  virtual bool outputEndsWithEoi() const { return true; }
  // A selected device clear: what the device was saying is gone, and so is
  // a line it had only begun to receive.
  virtual void clear() { output().clear(); }
  // Whether the device asserts SRQ.
  virtual bool requestingService() const = 0;
  // The serial poll: returns the status byte and clears the request.
  virtual std::uint8_t serialPoll() = 0;
};

}  // namespace sim
