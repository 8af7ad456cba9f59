#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "gpib/bus_scheme.h"
#include "gpib/constants.h"
#include "gpib/driver.h"
#include "gpib/plus/plus_options.h"
#include "gpib/plus/plus_reply_reader.h"
#include "gpib/stream/byte_stream.h"

namespace gpib {

// One board reached through an adapter of the "++" family (Prologix-compatible
// firmware, AR488) over a byte stream: the driver calls turned into the
// adapter's command lines, the device's data escaped, and its replies cut by
// the host (LF, the EOI marker, the count) within the device's time limit.
//
// ibfind opens the stream and sets the adapter up once; ibonl on the board
// closes it. A stream that fails (end of file, an I/O error) leaves every
// call failing until the board is opened again. Serves one thread.
class PlusDriver final : public Driver {
 public:
  using Opener = std::function<std::unique_ptr<ByteStream>(std::string& reason)>;
  // The adapter's end-of-read character, sent after the byte that carried EOI.
  static constexpr int kEoiMarker = PlusReplyReader::kEoiMarker;
  static constexpr int kBoardDescriptor = 1;

  // `label` names the bus in notices (the URL).
  PlusDriver(PlusOptions options, Opener open, BusNotice notice, std::string label);
  ~PlusDriver() override;

  int ibfind(const std::string& name) override;
  int ibconfig(int ud, int option, int value) override;
  int ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) override;
  int ibln(int ud, int pad, int sad, short* listen) override;
  int ibonl(int ud, int v) override;
  int ibwrt(int ud, const void* buffer, long count) override;
  int ibrd(int ud, void* buffer, long count) override;
  int ibrsp(int ud, char* spr) override;
  int ibwait(int ud, int mask) override;
  int ibsta() const override { return status_; }
  long ibcnt() const override { return count_; }

  // The firmware family in use once the board is open.
  PlusFirmware firmware() const { return firmware_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Unit {
    int pad = 0;
    std::chrono::milliseconds timeout{1000};
    int eos = 0;      // the EOS mode: REOS, BIN and the byte
    bool eoi = true;  // EOI with the last byte written
  };

  int finish(int status, long count = 0);
  int fail(int extra = 0) { return finish(kErr | extra); }
  const Unit* unit(int ud) const;
  bool open() const { return stream_ != nullptr && !broken_; }
  void close();

  // Sends one line (its LF added) on the open port, dropping what came before;
  // a write that fails leaves the port broken.
  bool sendLine(const std::string& line, Clock::time_point deadline);
  // Sends one of the adapter's command lines.
  bool command(const std::string& line);
  // The adapter's next reply line by `deadline`; SRQ reports in between are kept.
  std::optional<std::string> replyLine(Clock::time_point deadline);
  bool fill(Clock::time_point deadline);
  bool setReadTimeout(std::chrono::milliseconds timeout);
  bool selectDevice(const Unit& u);
  // A serial poll of `pad`: the byte, or none (status set) on silence or garble.
  std::optional<std::uint8_t> poll(int pad, std::chrono::milliseconds timeout, int& status);
  bool setUp();

  PlusOptions options_;
  Opener open_;
  BusNotice notice_;
  std::string label_;
  std::unique_ptr<ByteStream> stream_;
  bool broken_ = false;
  PlusFirmware firmware_ = PlusFirmware::kUnknown;
  int boardIndex_ = -1;
  std::map<int, Unit> units_;
  PlusReplyReader reader_;
  int adapterPad_ = -1;      // the address last sent with ++addr; -1: unknown
  long adapterReadMs_ = -1;  // the ++read_tmo_ms last sent
  bool adapterEoi_ = true;   // as ++eoi 1 at the set-up
  // Status bytes taken by a listener probe or an SRQ report, per address, for
  // the next serial poll.
  std::array<std::optional<std::uint8_t>, kMaxAddress + 1> kept_{};
  std::optional<bool> srq_;  // the last "++srq" answer
  Clock::time_point srqAt_{};
  int status_ = 0;
  long count_ = 0;
};

}  // namespace gpib
