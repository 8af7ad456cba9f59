#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controller/axis_status.h"
#include "controller/controller_link.h"

namespace controller {

// The command lines the controller is sent, built from the panel's selections
// and entry texts exactly as typed. `axis` is the item number of the selected
// axis (1 to 4: X, Y, Z, W); `buttonIndex` is the index of the move button
// (0: plus direction "UG", any other: minus direction "DG"). An axis outside
// 1 to 4 has no axis code: GetAxisCode gives the empty text.

// The three speeds as the texts that go onto a command line: initial speed,
// acceleration rate, driving speed; the panel's entries as typed, or a
// service's numbers as plain decimals.
struct SpeedTexts {
  std::string lSpeed;
  std::string rate;
  std::string speed;
};

std::string GetAxisCode(int axis);
std::string AxisSelectionCommand(int axis);
std::string ContinuousDriveCommand(int axis, const SpeedTexts& speeds, int buttonIndex);
std::string StepDriveCommand(int axis, const SpeedTexts& speeds, const std::string& step,
                             int buttonIndex);
// `originType` is the origin type number: 0 to 3 for "ORG 1" to "ORG 4".
std::string OriginTypeCommand(int axis, int originType);
std::string SpeedCommand(int axis, const SpeedTexts& speeds);
std::string OriginReturnCommand(int axis);
std::string StopCommand();
std::string PositionSetCommand(int axis, std::int32_t value);
std::string StatusQuery(int axis);
std::string PositionQuery(int axis);

// The command lines of each move, in the order they go out, for every
// program that moves an axis: a jog (a continuous drive), a step move of
// `amount` pulses, an origin return of `originType`.
std::vector<std::string> JogLines(int axis, const SpeedTexts& speeds, int buttonIndex);
std::vector<std::string> StepMoveLines(int axis, const SpeedTexts& speeds,
                                       const std::string& amount, int buttonIndex);
std::vector<std::string> OriginReturnLines(int axis, const SpeedTexts& speeds, int originType);

// Decodes the first two bytes of a status reply: the axis's state.
AxisStatus DecodeAxisStatus(std::uint8_t byte0, std::uint8_t byte1);
// The same, as the text the Status box shows.
std::string DecodeStatus(std::uint8_t byte0, std::uint8_t byte1);
// The position carried by a reply text: the leading number of everything up
// to and including the CR of the first CR LF, rounded to 32 bits; 0 when
// there is no CR LF or no number, and when the number lies outside the signed
// 32-bit range.
std::int32_t ParsePositionReply(const std::string& reply);

// Whether a reply read for a query has the shape of that query's reply; one
// that does not is another query's (a reply left unread earlier) or garbled.
//
// A position reply is a line of text with the position at its start: it
// holds a CR LF, and everything before the first CR LF is printable ASCII
// (or tabs) with at least one digit, whose leading number fits 32 bits.
// A status reply is binary: a fitted axis's status word has bit 15 set, so
// its byte 1 is no text character. A reply whose bytes before the first
// 0x00 (of the four) are at least two, all characters of a position line
// (digits, sign, full stop, blank, CR, LF) and among them a digit, is the
// text of a position reply and no status reply.
bool FitsPositionReply(const std::string& reply);
bool FitsStatusReply(const std::array<unsigned char, 4>& bytes);

// The queries clear the device first when an earlier reply may be pending
// (ControllerLink::ClearUnreadReply); a clear that fails counts as a failed
// send. A reply that does not fit its query is thrown away
// (ControllerLink::DiscardReply) and counts as not read.

// Queries the status of `axis`: its decoded state, or the bus error met.
AxisStatus ReadStatus(ControllerLink& link, int axis);
// The same query; returns the one text to show in txtStatus.
std::string UpdateStatus(ControllerLink& link, int axis);
// Queries the position of `axis`; 0 when the reply was not read.
std::int32_t GetPosition(ControllerLink& link, int axis);
// The same query; std::nullopt when the reply was not read.
std::optional<std::int32_t> ReadPosition(ControllerLink& link, int axis);
void SetPosition(ControllerLink& link, int axis, std::int32_t value);

struct DisplayTexts {
  std::string status;    // for txtStatus
  std::string position;  // for txtPosition
  AxisStatus axisStatus = AxisStatus::kStoppage;  // what `status` shows, as data
};
// UpdateStatus, then GetPosition; returns both texts for the panel to show.
DisplayTexts RefreshDisplay(ControllerLink& link, int axis);

}  // namespace controller
