#include "controller/controller_link.h"

#include <chrono>

#include "controller/numbers.h"
#include "controller/status_texts.h"

namespace controller {
namespace {

using std::chrono::milliseconds;

constexpr const char* kBoardNamePrefix = "GPIB";
constexpr int kListenerTries = 10;
constexpr milliseconds kListenerPause{20};
constexpr std::size_t kTextReplyChars = 256;

// ibdev: no secondary address, 1 s timeout, EOI with the last byte written,
// and every read ends at an LF byte compared in all 8 bits.
constexpr int kNoSecondary = 0;
constexpr int kEotOn = 1;
constexpr int kEosLf = 0x0A;
constexpr int kEosMode = gpib::kBin | gpib::kReos | kEosLf;

// Bit 6 of the controller's status byte: its move has ended.
constexpr unsigned kMotionEnded = 0x40;

// While waiting for the end of a move, a pass with no window event pending
// waits this long for one, so the wait does not hold a processor core yet
// STOP, a timer tick or the controller's SRQ is seen within about this time.
constexpr milliseconds kPumpWait{1};

// A descriptor is the low 16 bits of what the driver returns, read as a
// signed 16-bit value.
std::int16_t toDescriptor(int result) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(result & 0xFFFF));
}

}  // namespace

ControllerLink::ControllerLink(gpib::Driver& driver, LinkHost& host)
    : driver_(driver), host_(host) {}

bool ControllerLink::lastCallFailed() const { return gpib::HasError(driver_.ibsta()); }

bool ControllerLink::serviceRequested() const { return (driver_.ibsta() & gpib::kSrqi) != 0; }

void ControllerLink::OpenDevice(std::int16_t boardIndex, std::int16_t address) {
  CloseDevice();

  iBoard = toDescriptor(driver_.ibfind(kBoardNamePrefix + PlainDecimal(boardIndex)));
  if (lastCallFailed()) {
    host_.setStatusText(status_text::kBoardNotFound);
    iBoard = 0;
    return;
  }
  driver_.ibconfig(iBoard, gpib::kIbcAutopoll, 0);

  // ibdev takes the board index, not the board descriptor.
  iDevice =
      toDescriptor(driver_.ibdev(boardIndex, address, kNoSecondary, gpib::kT1s, kEotOn, kEosMode));
  if (lastCallFailed()) {
    host_.setStatusText(status_text::kConnectionError);
    iDevice = 0;
    return;
  }

  bool listenerFound = false;
  for (int attempt = 0; attempt < kListenerTries; ++attempt) {
    short listen = 0;
    driver_.ibln(iDevice, address, kNoSecondary, &listen);
    if (listen != 0) {
      listenerFound = true;
      break;
    }
    host_.pause(kListenerPause);
  }
  if (!listenerFound || lastCallFailed()) {
    host_.setStatusText(status_text::kDeviceNotFound);
    // The device was opened; it goes offline so that no unit is left behind.
    driver_.ibonl(iDevice, 0);
    iDevice = 0;
  }
}

void ControllerLink::CloseDevice() {
  if (iDevice != 0) {
    driver_.ibonl(iDevice, 0);
    iDevice = 0;
  }
  if (iBoard != 0) {
    driver_.ibonl(iBoard, 0);
    iBoard = 0;
  }
}

bool ControllerLink::SendCommand(const std::string& line) {
  if (iDevice == 0) return false;
  const std::string bytes = line + "\r\n";
  driver_.ibwrt(iDevice, bytes.data(), static_cast<long>(bytes.size()));
  return !lastCallFailed();
}

bool ControllerLink::ReceiveText(std::string& reply) {
  std::string buffer(kTextReplyChars, ' ');
  if (iDevice == 0) return false;
  driver_.ibrd(iDevice, buffer.data(), static_cast<long>(buffer.size()));
  if (lastCallFailed()) return (NoteUnreadReply(), false);
  reply = std::move(buffer);
  return true;
}

bool ControllerLink::ReceiveBinary(std::uint16_t* buffer, std::int32_t count) {
  if (iDevice == 0) return false;
  // No read can go into a missing buffer or a negative count of bytes.
  if (buffer == nullptr || count < 0) return false;
  driver_.ibrd(iDevice, buffer, count);
  if (lastCallFailed()) return (NoteUnreadReply(), false);
  return true;
}

bool ControllerLink::ClearUnreadReply() {
  if (!replyMayBePending_ || iDevice == 0) return true;
  driver_.ibclr(iDevice);
  if (lastCallFailed()) return false;
  replyMayBePending_ = false;
  return true;
}

void ControllerLink::DiscardReply() {
  ++replyFaults_;
  replyMayBePending_ = true;
}

void ControllerLink::ClearServiceRequests() {
  if (iDevice == 0) return;
  for (int poll = 0; poll < kMaxServicePolls; ++poll) {
    driver_.ibrsp(iDevice, &statusByte_);
    if (lastCallFailed() || statusByte_ == 0) return;
  }
}

void ControllerLink::WaitMotionEnd() {
  host_.setCloseEnabled(false);
  const int boardIndex = host_.selectedBoardItemData();
  for (;;) {
    host_.processEvents(kPumpWait);
    if (host_.stopRequested()) break;
    const MotionEndTest found = TestMotionEnd(boardIndex);
    if (found == MotionEndTest::kMotionEnded || found == MotionEndTest::kBoardError) break;
  }
  host_.setCloseEnabled(true);
}

ControllerLink::MotionEndTest ControllerLink::TestMotionEnd(int boardIndex) {
  // The SRQ test goes to the board index, which serves as the unit here.
  driver_.ibwait(boardIndex, 0);
  if (lastCallFailed()) return MotionEndTest::kBoardError;
  if (!serviceRequested()) return MotionEndTest::kNoRequest;
  // With no device open there is no controller to poll; the wait goes on
  // until STOP or a board error ends it.
  if (iDevice == 0) return MotionEndTest::kNoRequest;
  // A failed poll leaves the byte of the previous poll, which is tested.
  driver_.ibrsp(iDevice, &statusByte_);
  if ((static_cast<unsigned char>(statusByte_) & kMotionEnded) != 0) {
    return MotionEndTest::kMotionEnded;
  }
  return MotionEndTest::kOtherRequest;
}

}  // namespace controller
