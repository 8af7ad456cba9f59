#pragma once

#include <cstdint>
#include <string>

#include "controller/link_host.h"
#include "gpib/driver.h"

namespace controller {

// The one path between a program (the panel, or the stage service for the
// servers) and the stage controller: owns the board and device descriptors
// and turns each operation into driver calls. Never throws, and reports
// nothing to its host but the connection failure texts
// (LinkHost::setStatusText: the panel's txtStatus).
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
  // bytes first, then blanks. On failure `reply` is left untouched, and a
  // failed read counts as a reply left unread (see ClearUnreadReply).
  bool ReceiveText(std::string& reply);
  // Reads up to `count` bytes into `buffer` (at least `count` bytes long);
  // bytes beyond those received keep their former values. A failed read
  // counts as a reply left unread.
  bool ReceiveBinary(std::uint16_t* buffer, std::int32_t count);

  // A reply the controller still holds would be read as the reply of the
  // next query, and every reply after it one query late. So the link notes
  // when a query's reply may have been left unread - its write or its read
  // failed, or the reply read did not fit the query (DiscardReply) - and
  // clears the device (selected device clear) before the next query.
  //
  // Clears the device if a reply may be pending; false when that clear
  // failed (the reply may still be there, and the next query will try
  // again). True at once when nothing is pending or no device is open.
  bool ClearUnreadReply();
  // The query just sent may have left its reply unread.
  void NoteUnreadReply() { replyMayBePending_ = true; }
  // The reply just read does not fit its query: it is thrown away, counted,
  // and the device is cleared before the next query.
  void DiscardReply();
  bool replyMayBePending() const { return replyMayBePending_; }
  // Replies thrown away since the link was made.
  std::uint64_t replyFaults() const { return replyFaults_; }

  // Serial-polls the controller until it answers 0 or a poll fails, at most
  // kMaxServicePolls times.
  void ClearServiceRequests();

  // A controller clears its request when polled and answers 0 on the next
  // poll, so a few polls empty it. The bound keeps a device that answers
  // every poll with a nonzero byte from freezing the window: an answered poll
  // is one short bus transaction, so 256 of them stay well under a second,
  // yet far more events than any controller queues still drain. At the bound
  // the polls stop and the caller goes ahead as after an empty poll.
  static constexpr int kMaxServicePolls = 256;
  // Waits for the controller's request for service that ends a step or
  // origin move. Between passes, when no window event is pending, the pump
  // waits up to about a millisecond for one instead of spinning.
  void WaitMotionEnd();

  // What one pass of that wait found after the pump.
  enum class MotionEndTest {
    kNoRequest,      // no SRQ, or SRQ with no device open to poll
    kOtherRequest,   // SRQ; the poll's byte lacks bit 6
    kMotionEnded,    // SRQ; the poll's byte carries bit 6
    kBoardError,     // the SRQ test failed
  };
  // One pass of the wait without its pump: the SRQ test on `boardIndex`
  // (the unit the test goes to), then on SRQ the serial poll of the device.
  MotionEndTest TestMotionEnd(int boardIndex);

 private:
  // The one reading of the driver's status word after a call.
  bool lastCallFailed() const;
  bool serviceRequested() const;

  gpib::Driver& driver_;
  LinkHost& host_;
  char statusByte_ = 0;  // one byte serves all polls
  bool replyMayBePending_ = false;
  std::uint64_t replyFaults_ = 0;
};

}  // namespace controller
