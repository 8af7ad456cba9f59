#pragma once

#include <cstdint>
#include <string>

#include "controller/link_host.h"
#include "gpib/driver.h"

namespace controller {

// The one path between the panel and the stage controller: owns the board and
// device descriptors and turns each operation into driver calls. Never throws
// and never shows anything but the connection failure texts in txtStatus.
class ControllerLink {
 public:
  ControllerLink(gpib::Driver& driver, LinkHost& host);

  ControllerLink(const ControllerLink&) = delete;
  ControllerLink& operator=(const ControllerLink&) = delete;

  // Board and device descriptors; 0 means none is open.
  std::int16_t iBoard = 0;
  std::int16_t iDevice = 0;

  bool isConnected() const { return iDevice != 0; }

  void OpenDevice(std::int16_t boardIndex, std::int16_t address);
  void CloseDevice();
  // Appends CR LF and writes the line in one write.
  bool SendCommand(const std::string& line);
  // On success `reply` becomes the whole 256-character buffer: the received
  // bytes first, then blanks. On failure `reply` is left untouched.
  bool ReceiveText(std::string& reply);
  // Reads up to `count` bytes into `buffer` (at least `count` bytes long);
  // bytes beyond those received keep their former values.
  bool ReceiveBinary(std::uint16_t* buffer, std::int32_t count);
  void ClearServiceRequests();
  void WaitMotionEnd();

 private:
  gpib::Driver& driver_;
  LinkHost& host_;
  char statusByte_ = 0;  // one byte serves all polls
};

}  // namespace controller
