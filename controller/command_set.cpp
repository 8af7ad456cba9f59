#include "controller/command_set.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "controller/axes.h"
#include "controller/numbers.h"

namespace controller {
namespace {

constexpr std::string_view kAxisLetters = "XYZW";
static_assert(kAxisLetters.size() == kAxisCount, "one letter for each axis");

// The "P" amount of a continuous drive: the move runs until the stop command.
constexpr const char* kContinuousAmount = "9999999";

// Axis status word, as the status reply carries it in its first two bytes.
constexpr unsigned kAxisSelectable = 0x8000;
constexpr unsigned kInOperation = 0x0080;
constexpr unsigned kOriginDetected = 0x0040;
constexpr unsigned kCwLimit = 0x0010;
constexpr unsigned kCcwLimit = 0x0008;

// Bytes requested for the status reply; the buffer has room for three words.
constexpr std::int32_t kStatusReplyBytes = 4;

// The bytes a position line is made of, its CR LF included.
constexpr const char* kPositionLineBytes = "0123456789+-. \r\n";

std::string withProfile(int axis, const SpeedTexts& speeds) {
  return GetAxisCode(axis) + "L" + speeds.lSpeed + "R" + speeds.rate + "F" + speeds.speed;
}

const char* directionSuffix(int buttonIndex) { return buttonIndex == 0 ? "UG" : "DG"; }

}  // namespace

std::string GetAxisCode(int axis) {
  if (axis < 1 || axis > kAxisCount) return {};
  return std::string(1, kAxisLetters[axis - 1]) + "1";
}

std::string AxisSelectionCommand(int axis) { return GetAxisCode(axis); }

std::string ContinuousDriveCommand(int axis, const SpeedTexts& speeds, int buttonIndex) {
  return withProfile(axis, speeds) + "P" + kContinuousAmount + directionSuffix(buttonIndex);
}

std::string StepDriveCommand(int axis, const SpeedTexts& speeds, const std::string& step,
                             int buttonIndex) {
  return withProfile(axis, speeds) + "P" + step + directionSuffix(buttonIndex);
}

std::string OriginTypeCommand(int axis, int originType) {
  return "M" + GetAxisCode(axis) + "/1" + PlainDecimal(originType);
}

std::string SpeedCommand(int axis, const SpeedTexts& speeds) { return withProfile(axis, speeds); }

std::string OriginReturnCommand(int axis) { return GetAxisCode(axis) + "O"; }

std::string StopCommand() { return "E"; }

std::string PositionSetCommand(int axis, std::int32_t value) {
  return GetAxisCode(axis) + (value < 0 ? "SL" : "S") + PlainDecimal(value);
}

std::string StatusQuery(int axis) { return "%" + GetAxisCode(axis); }

std::string PositionQuery(int axis) { return "?" + GetAxisCode(axis); }

std::vector<std::string> JogLines(int axis, const SpeedTexts& speeds, int buttonIndex) {
  return {ContinuousDriveCommand(axis, speeds, buttonIndex)};
}

std::vector<std::string> StepMoveLines(int axis, const SpeedTexts& speeds,
                                       const std::string& amount, int buttonIndex) {
  return {StepDriveCommand(axis, speeds, amount, buttonIndex)};
}

// The origin type and the speeds are set first; the return takes them.
std::vector<std::string> OriginReturnLines(int axis, const SpeedTexts& speeds, int originType) {
  return {OriginTypeCommand(axis, originType), SpeedCommand(axis, speeds),
          OriginReturnCommand(axis)};
}

AxisStatus DecodeAxisStatus(std::uint8_t byte0, std::uint8_t byte1) {
  const unsigned word = byte0 + 256u * byte1;
  if ((word & kAxisSelectable) == 0) return AxisStatus::kAxisSelectionImpossible;
  if ((word & kInOperation) != 0) return AxisStatus::kInOperation;
  if ((word & kOriginDetected) != 0) return AxisStatus::kOriginDetection;
  if ((word & (kCwLimit | kCcwLimit)) == (kCwLimit | kCcwLimit)) {
    return AxisStatus::kStageNotConnected;
  }
  if ((word & kCwLimit) != 0) return AxisStatus::kCwLimitDetection;
  if ((word & kCcwLimit) != 0) return AxisStatus::kCcwLimitDetection;
  return AxisStatus::kStoppage;
}

std::string DecodeStatus(std::uint8_t byte0, std::uint8_t byte1) {
  return StatusText(DecodeAxisStatus(byte0, byte1));
}

std::int32_t ParsePositionReply(const std::string& reply) {
  const std::size_t cr = reply.find("\r\n");
  if (cr == std::string::npos) return 0;
  // The number is read from the text up to and including the CR.
  const std::optional<double> number = LeadingNumber(std::string_view(reply).substr(0, cr + 1));
  if (!number) return 0;
  // A number the controller's signed 32-bit counter cannot hold is a garbled
  // reply, shown as 0 like any other reply without a usable number.
  return Round32(*number).value_or(0);
}

bool FitsPositionReply(const std::string& reply) {
  const std::size_t cr = reply.find("\r\n");
  if (cr == std::string::npos) return false;
  const std::string_view line = std::string_view(reply).substr(0, cr);
  bool digit = false;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 || byte > 0x7E) && byte != '\t') return false;
    digit = digit || std::isdigit(byte) != 0;
  }
  if (!digit) return false;
  const std::optional<double> number = LeadingNumber(std::string_view(reply).substr(0, cr + 1));
  return number && Round32(*number);
}

bool FitsStatusReply(const std::array<unsigned char, 4>& bytes) {
  std::size_t text = 0;
  bool digit = false;
  for (const unsigned char byte : bytes) {
    if (byte == 0 || std::strchr(kPositionLineBytes, byte) == nullptr) break;
    digit = digit || std::isdigit(byte) != 0;
    ++text;
  }
  const bool endsThere = text == bytes.size() || bytes[text] == 0;
  return !(endsThere && text >= 2 && digit);
}

AxisStatus ReadStatus(ControllerLink& link, int axis) {
  if (!link.ClearUnreadReply()) return AxisStatus::kTransmissionError;
  if (!link.SendCommand(StatusQuery(axis))) {
    link.NoteUnreadReply();  // the query may have reached the controller all the same
    return AxisStatus::kTransmissionError;
  }
  std::array<std::uint16_t, 3> buffer{};
  if (!link.ReceiveBinary(buffer.data(), kStatusReplyBytes)) return AxisStatus::kReceivingError;
  // The reply's bytes lie in the buffer in the order received, whatever the
  // host's byte order: byte 0 is the low byte of the axis status word.
  std::array<unsigned char, 4> bytes{};
  std::memcpy(bytes.data(), buffer.data(), bytes.size());
  if (!FitsStatusReply(bytes)) {
    link.DiscardReply();
    return AxisStatus::kReceivingError;
  }
  return DecodeAxisStatus(bytes[0], bytes[1]);
}

std::string UpdateStatus(ControllerLink& link, int axis) {
  return StatusText(ReadStatus(link, axis));
}

std::int32_t GetPosition(ControllerLink& link, int axis) {
  return ReadPosition(link, axis).value_or(0);
}

std::optional<std::int32_t> ReadPosition(ControllerLink& link, int axis) {
  if (!link.ClearUnreadReply()) return std::nullopt;
  // The send's result is not looked at: the read follows in any case (and
  // when it fails, the reply counts as left unread).
  link.SendCommand(PositionQuery(axis));
  std::string reply;
  if (!link.ReceiveText(reply)) return std::nullopt;
  if (!FitsPositionReply(reply)) {
    link.DiscardReply();
    return std::nullopt;
  }
  return ParsePositionReply(reply);
}

void SetPosition(ControllerLink& link, int axis, std::int32_t value) {
  link.SendCommand(PositionSetCommand(axis, value));
}

DisplayTexts RefreshDisplay(ControllerLink& link, int axis) {
  DisplayTexts texts;
  texts.axisStatus = ReadStatus(link, axis);
  texts.status = StatusText(texts.axisStatus);
  texts.position = PlainDecimal(GetPosition(link, axis));
  return texts;
}

}  // namespace controller
