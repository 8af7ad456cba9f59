#include "gpib/plus/plus_driver.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <thread>

#include "gpib/board_router.h"
#include "gpib/plus/plus_escape.h"
#include "gpib/timeout_codes.h"

namespace gpib {
namespace {

using std::chrono::milliseconds;

constexpr int kMaxDevices = 32;
// Answers that come from the adapter itself (++ver, ++srq, ++fndl).
constexpr milliseconds kAdapterReply{1000};
// A serial poll may take the adapter's own time limit; the host waits a little
// longer so that the adapter's answer to a silent device is seen.
constexpr milliseconds kPollMargin{200};
// The time limit of the serial poll that probes for a listener: a device
// answers a poll at once or not at all, and the link probes ten times, so an
// empty address costs about a second instead of ten device time limits.
constexpr milliseconds kProbeTimeout{100};
// A firmware that does not answer the "++savecfg" query is told "++savecfg 0"
// after this long.
constexpr milliseconds kSaveCfgReply{300};
// How long a read waits, after its data, for the EOI marker that may follow.
constexpr milliseconds kSettle{30};
// Pause between set-up lines: AR488 boards have a 64-byte input buffer and no
// flow control.
constexpr milliseconds kSetUpPace{5};
// The longest per-character time limit each family accepts for ++read_tmo_ms.
constexpr long kPrologixMaxReadMs = 3000;
constexpr long kAr488MaxReadMs = 32000;

}  // namespace

PlusDriver::PlusDriver(PlusOptions options, Opener open, BusNotice notice, std::string label)
    : options_(std::move(options)),
      open_(std::move(open)),
      notice_(std::move(notice)),
      label_(std::move(label)) {}

PlusDriver::~PlusDriver() = default;

int PlusDriver::finish(int status, long count) {
  status_ = status;
  count_ = count;
  return status_;
}

const PlusDriver::Unit* PlusDriver::unit(int ud) const {
  const auto it = units_.find(ud);
  return it == units_.end() ? nullptr : &it->second;
}

void PlusDriver::close() {
  stream_.reset();
  broken_ = false;
  units_.clear();
  reader_.clear();
  adapterPad_ = -1;
  adapterReadMs_ = -1;
  adapterEoi_ = true;
  kept_ = {};
  srq_.reset();
  boardIndex_ = -1;
}

bool PlusDriver::sendLine(const std::string& line, Clock::time_point deadline) {
  stream_->discardInput();
  reader_.clear();
  if (!stream_->write(line + "\n", deadline)) broken_ = true;
  return !broken_;
}

bool PlusDriver::command(const std::string& line) {
  return open() && sendLine(line, Clock::now() + kAdapterReply);
}

bool PlusDriver::fill(Clock::time_point deadline) {
  std::string bytes;
  const ByteStream::Got got =
      stream_->read(bytes, PlusReplyReader::kCapacity - reader_.size(), deadline);
  if (got == ByteStream::Got::kClosed) broken_ = true;
  reader_.feed(bytes);
  return got == ByteStream::Got::kBytes;
}

std::optional<std::string> PlusDriver::replyLine(Clock::time_point deadline) {
  for (;;) {
    while (std::optional<std::string> line = reader_.line()) {
      // With automatic SRQ reporting on (as it may have been left), AR488 puts
      // its reports between the replies; their status bytes are kept.
      if (const std::optional<SrqReport> report = ParseSrqReportLine(*line)) {
        kept_[static_cast<std::size_t>(report->pad)] = report->statusByte;
        continue;
      }
      return line;
    }
    if (!open() || !fill(deadline)) {
      if (!open() || Clock::now() >= deadline) return std::nullopt;
    }
  }
}

bool PlusDriver::setReadTimeout(std::chrono::milliseconds timeout) {
  // The adapter's own limit (per character) follows the device's, so that it
  // gives up on a silent device about when the host does.
  const long readMs =
      std::min(static_cast<long>(timeout.count()),
               firmware_ == PlusFirmware::kAr488 ? kAr488MaxReadMs : kPrologixMaxReadMs);
  if (adapterReadMs_ == readMs) return true;
  if (!command("++read_tmo_ms " + std::to_string(readMs))) return false;
  adapterReadMs_ = readMs;
  return true;
}

bool PlusDriver::selectDevice(const Unit& u) {
  if (!setReadTimeout(u.timeout)) return false;
  if (adapterEoi_ != u.eoi) {
    if (!command(u.eoi ? "++eoi 1" : "++eoi 0")) return false;
    adapterEoi_ = u.eoi;
  }
  if (adapterPad_ != u.pad) {
    if (!command("++addr " + std::to_string(u.pad))) return false;
    adapterPad_ = u.pad;
  }
  return true;
}

bool PlusDriver::setUp() {
  std::optional<std::string> version;
  const Clock::time_point deadline = Clock::now() + kAdapterReply;
  if (command("++ver")) {
    // Whatever a board prints while it starts comes before the answer.
    do {
      version = replyLine(deadline);
    } while (version && version->find_first_not_of(" \t") == std::string::npos);
  }
  if (!version) {
    notice_(
        label_ + ": the adapter does not answer \"++ver\"" +
        (open() ? " (is it a \"++\" adapter? check baud= and reset_ms=)" : ": the port failed"));
    return false;
  }
  firmware_ = options_.firmware;
  if (firmware_ == PlusFirmware::kUnknown) firmware_ = FirmwareOfVersionLine(*version);
  // A firmware that names neither family is served as the common subset.
  if (firmware_ == PlusFirmware::kUnknown) firmware_ = PlusFirmware::kPrologix;

  // Controller mode, no read after write, EOI with the last byte written, no
  // terminator added to what is written (the link's CR LF goes as data), and
  // the marker after the byte that carried EOI on reads. Only the Prologix
  // firmware is told not to save these, and only when it says it would: AR488
  // writes its EEPROM on every "++savecfg", whatever its argument.
  std::vector<std::string> lines;
  if (firmware_ == PlusFirmware::kPrologix) {
    if (!command("++savecfg")) return false;
    const std::optional<std::string> saving = replyLine(Clock::now() + kSaveCfgReply);
    if (!saving || *saving != "0") lines.push_back("++savecfg 0");
  }
  for (const char* line : {"++mode 1", "++auto 0", "++eoi 1", "++eos 3", "++eot_enable 1"}) {
    lines.push_back(line);
  }
  lines.push_back("++eot_char " + std::to_string(kEoiMarker));
  for (const std::string& line : lines) {
    if (!command(line)) return false;
    if (!options_.tcp) std::this_thread::sleep_for(kSetUpPace);
  }
  return true;
}

int PlusDriver::ibfind(const std::string& name) {
  const int index = BoardIndexOfName(name);
  if (index < 0) return (fail(), -1);
  if (stream_ != nullptr && !broken_ && index == boardIndex_)
    return (finish(kCmpl), kBoardDescriptor);
  close();
  std::string reason;
  stream_ = open_(reason);
  if (stream_ == nullptr) {
    notice_(label_ + ": " + reason);
    return (fail(), -1);
  }
  if (options_.resetMs > 0) std::this_thread::sleep_for(milliseconds(options_.resetMs));
  if (!setUp()) {
    close();
    return (fail(), -1);
  }
  boardIndex_ = index;
  finish(kCmpl);
  return kBoardDescriptor;
}

int PlusDriver::ibconfig(int ud, int option, int value) {
  (void)value;
  if (ud != kBoardDescriptor || !open() || option != kIbcAutopoll) return fail();
  // Whatever is asked, SRQ is not reported on its own: the link polls itself,
  // and a report would take the status byte from under it.
  if (firmware_ == PlusFirmware::kAr488 && !command("++srqauto 0")) return fail();
  return finish(kCmpl);
}

int PlusDriver::ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) {
  const std::optional<milliseconds> timeout = TimeoutLimit(tmo, milliseconds(1));
  if (!open() || boardIndex != boardIndex_ || pad < 0 || pad > kMaxAddress || sad != 0 ||
      !timeout || static_cast<int>(units_.size()) >= kMaxDevices) {
    return (fail(), -1);
  }
  int ud = kBoardDescriptor + 1;
  while (units_.count(ud) != 0) ++ud;
  units_[ud] = Unit{pad, *timeout, eos, eot != 0};
  finish(kCmpl);
  return ud;
}

std::optional<std::uint8_t> PlusDriver::poll(int pad, milliseconds timeout, int& status) {
  // A poll takes the request away, whether its byte was kept or is asked for:
  // the next SRQ test asks the adapter again.
  srq_.reset();
  std::optional<std::uint8_t>& kept = kept_[static_cast<std::size_t>(pad)];
  if (kept) {
    const std::uint8_t byte = *kept;
    kept.reset();
    status = kCmpl;
    return byte;
  }
  if (!setReadTimeout(timeout) || !command("++spoll " + std::to_string(pad))) {
    return (status = kErr, std::nullopt);
  }
  const std::optional<std::string> line = replyLine(Clock::now() + timeout + kPollMargin);
  // Silence (AR488) and an empty line (the adapter's own time limit) alike
  // mean that no device answered.
  if (!line || line->empty()) return (status = kErr | kTimo, std::nullopt);
  const std::optional<std::uint8_t> byte = ParseStatusByteLine(*line);
  status = byte ? kCmpl : kErr;
  return byte;
}

int PlusDriver::ibln(int ud, int pad, int sad, short* listen) {
  const Unit* u = unit(ud);
  if ((u == nullptr && ud != kBoardDescriptor) || !open() || listen == nullptr || pad < 0 ||
      pad > kMaxAddress || sad != 0) {
    return fail();
  }
  *listen = 0;
  ListenerProbe probe = options_.listener;
  if (probe == ListenerProbe::kAuto) {
    probe = firmware_ == PlusFirmware::kAr488 ? ListenerProbe::kFndl : ListenerProbe::kSerialPoll;
  }
  switch (probe) {
    case ListenerProbe::kAssume:
      *listen = 1;
      return finish(kCmpl);
    case ListenerProbe::kFndl: {
      if (!command("++fndl " + std::to_string(pad))) return fail();
      // The search addresses the bus anew: the adapter's address is sent again.
      adapterPad_ = -1;
      const std::optional<std::string> line = replyLine(Clock::now() + kAdapterReply);
      if (!line) return fail(kTimo);
      const std::optional<bool> found = ParseListenerLine(*line, pad);
      if (!found) return fail();
      *listen = *found ? 1 : 0;
      return finish(kCmpl);
    }
    default: {
      // A device that answers a serial poll is there; its byte is kept for the
      // next poll, so that no service request is lost.
      int status = 0;
      const std::optional<std::uint8_t> byte =
          poll(pad, u != nullptr ? std::min(u->timeout, kProbeTimeout) : kProbeTimeout, status);
      if (byte) {
        if (*byte != 0) kept_[static_cast<std::size_t>(pad)] = *byte;
        *listen = 1;
      }
      return finish(open() ? kCmpl : kErr);
    }
  }
}

int PlusDriver::ibonl(int ud, int v) {
  if (ud == kBoardDescriptor && stream_ != nullptr) {
    if (v == 0) close();
    return finish(kCmpl);
  }
  if (unit(ud) == nullptr) return fail();
  if (v == 0) units_.erase(ud);
  return finish(kCmpl);
}

int PlusDriver::ibwrt(int ud, const void* buffer, long count) {
  const Unit* u = unit(ud);
  if (u == nullptr || !open() || count < 0 || (count > 0 && buffer == nullptr)) return fail();
  if (!selectDevice(*u)) return fail();
  srq_.reset();
  if (count == 0) return finish(kCmpl);
  const std::string_view data(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
  if (!sendLine(EscapeAdapterData(data), Clock::now() + u->timeout)) return fail();
  return finish(kCmpl, count);
}

int PlusDriver::ibrd(int ud, void* buffer, long count) {
  const Unit* u = unit(ud);
  if (u == nullptr || !open() || count < 0 || (count > 0 && buffer == nullptr)) return fail();
  if (count == 0) return finish(kCmpl);
  if (!selectDevice(*u)) return fail();
  const Clock::time_point deadline = Clock::now() + u->timeout;
  // Bytes kept from the last read are the rest of the device's message: they
  // are read before the adapter is asked to read again.
  if (reader_.empty() && !command("++read eoi")) return fail();
  // The end-of-string byte ends a read when the device's EOS mode says so
  // (REOS); the adapter's own ++eos concerns what it writes.
  if ((u->eos & kReos) != 0) {
    reader_.startRead(u->eos & 0xFF, (u->eos & kBin) != 0);
  } else {
    reader_.startRead(-1);
  }
  std::string data;
  const auto room = static_cast<std::size_t>(count);
  PlusReplyReader::DataRead r = reader_.readData(data, room, false);
  while (!r.done) {
    if (!open()) break;
    const bool settling = reader_.settling();
    const Clock::time_point until =
        settling ? std::min(deadline, Clock::now() + kSettle) : deadline;
    const bool got = fill(until);
    if (!got && !settling && Clock::now() >= deadline) break;
    r = reader_.readData(data, room, !got && settling);
  }
  if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
  const auto n = static_cast<long>(data.size());
  if (!r.done) return finish(open() ? kErr | kTimo : kErr, n);
  return finish(kCmpl | (r.end ? kEnd : 0), n);
}

int PlusDriver::ibrsp(int ud, char* spr) {
  const Unit* u = unit(ud);
  if (u == nullptr || !open() || spr == nullptr) return fail();
  int status = 0;
  const std::optional<std::uint8_t> byte = poll(u->pad, u->timeout, status);
  if (byte) *spr = static_cast<char>(*byte);
  return finish(status);
}

int PlusDriver::ibwait(int ud, int mask) {
  if ((ud != boardIndex_ && ud != kBoardDescriptor) || mask != 0 || !open()) return fail();
  bool kept = false;
  for (const std::optional<std::uint8_t>& byte : kept_) kept = kept || (byte && (*byte & 0x40));
  if (kept) return finish(kCmpl | kSrqi);
  // The wait asks about a thousand times a second; a recent answer serves it.
  const Clock::time_point now = Clock::now();
  if (srq_ && now - srqAt_ < milliseconds(options_.srqMs)) {
    return finish(kCmpl | (*srq_ ? kSrqi : 0));
  }
  srq_.reset();
  if (!command("++srq")) return fail();
  const std::optional<std::string> line = replyLine(now + kAdapterReply);
  if (!line) return fail(open() ? kTimo : 0);
  srq_ = ParseSrqLine(*line);
  if (!srq_) return fail();
  srqAt_ = Clock::now();
  return finish(kCmpl | (*srq_ ? kSrqi : 0));
}

}  // namespace gpib
