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
// A device present answers a probing poll at once, and both families are
// silent on an empty address: the probe waits only a little past the limit.
constexpr milliseconds kProbeMargin{50};
// A firmware that does not answer the "++savecfg" query is told "++savecfg 0"
// after this long.
constexpr milliseconds kSaveCfgReply{300};
// After the port opens, "++ver" is asked again this often until the adapter
// answers (an Arduino that restarts loses what it is sent meanwhile).
constexpr milliseconds kVersionRetry{250};
// How long "++ver real" may take: AR488 answers at once, Prologix perhaps not
// at all.
constexpr milliseconds kIdentifyReply{300};
// How long an adapter has to show that it still answers, after a read or a
// poll that ended in silence.
constexpr milliseconds kAliveReply{500};
// Connecting again after the link was lost, and the adapter's answer then.
constexpr milliseconds kConnectLimit{3000};
constexpr milliseconds kReconnectLimit{500};
// A failed new connection is not tried again within this time.
constexpr milliseconds kRetryPause{1000};
// AR488 releases (0.52.15 is 5215): the first with "++fndl", and the last
// that leaves "++spoll N" unanswered (the plain "++spoll" of the addressed
// device works on all).
constexpr int kAr488FirstFndl = 5215;
constexpr int kAr488LastPlainSpollOnly = 5113;
constexpr char kUnrecognized[] = "Unrecognized command";
constexpr char kTransmitFailed[] = "Transmit failed!";
// How long a read waits, after its data, for the EOI marker that may follow.
constexpr milliseconds kSettle{30};
// Pause between set-up lines: AR488 boards have a 64-byte input buffer and no
// flow control.
constexpr milliseconds kSetUpPace{5};
// The longest per-character time limit each family accepts for ++read_tmo_ms.
constexpr long kPrologixMaxReadMs = 3000;
constexpr long kAr488MaxReadMs = 32000;

bool blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

}  // namespace

PlusDriver::PlusDriver(PlusOptions options, Opener open, BusNotice notice, std::string label,
                       Locker lock)
    : options_(std::move(options)),
      open_(std::move(open)),
      notice_(std::move(notice)),
      label_(std::move(label)),
      lock_(std::move(lock)) {}

PlusDriver::~PlusDriver() = default;

PlusDriver::CallScope::CallScope(PlusDriver& d) : d_(d) {
  std::lock_guard<std::mutex> lock(d_.cancelMutex_);
  d_.inCall_ = true;
  d_.wake_.lower();
  d_.gaveUp_ = false;
}

PlusDriver::CallScope::~CallScope() {
  if (d_.gaveUp_) {
    // The adapter may wait for the device up to its own limit from now.
    d_.busyUntil_ = Clock::now() + milliseconds(std::max(d_.adapterReadMs_, 0L)) + kSettle;
    d_.unsure_ = true;
  }
  std::lock_guard<std::mutex> lock(d_.cancelMutex_);
  d_.inCall_ = false;
  d_.wake_.lower();
}

void PlusDriver::cancelPending() {
  std::lock_guard<std::mutex> lock(cancelMutex_);
  if (inCall_) wake_.raise();
}

bool PlusDriver::awaitAdapter() {
  if (gaveUp_) return false;
  if (Clock::now() < busyUntil_ && wake_.waitRaised(busyUntil_)) gaveUp_ = true;
  return !gaveUp_;
}

int PlusDriver::finish(int status, long count) {
  status_ = status;
  count_ = count;
  return status_;
}

const PlusDriver::Unit* PlusDriver::unit(int ud) const {
  const auto it = units_.find(ud);
  return it == units_.end() ? nullptr : &it->second;
}

void PlusDriver::forgetAdapterState() {
  reader_.clear();
  adapterPad_ = -1;
  adapterReadMs_ = -1;
  adapterEoi_ = true;
  srq_.reset();
}

void PlusDriver::close() {
  stream_.reset();
  broken_ = false;
  lost_ = false;
  retryAt_ = {};
  units_.clear();
  forgetAdapterState();
  kept_ = {};
  boardIndex_ = -1;
}

void PlusDriver::loseLink() {
  if (!lost_) {
    notice_(label_ + ": the adapter has stopped answering; calls fail until it answers again");
  }
  lost_ = true;
  forgetAdapterState();
  // A new connection is made for the next try; a serial port stays open
  // (opening it again would restart an Arduino).
  if (options_.tcp) stream_.reset();
}

bool PlusDriver::stillAnswers() {
  if (!open()) return false;
  // A call given up says nothing about the adapter.
  if (gaveUp_) return true;
  if (command("++ver") && wordLine(Clock::now() + kAliveReply)) return true;
  if (!broken_) loseLink();
  return false;
}

bool PlusDriver::reachable() {
  if (open()) return true;
  if (boardIndex_ < 0 || (!lost_ && !broken_)) return false;
  const Clock::time_point now = Clock::now();
  if (now < retryAt_) return false;
  retryAt_ = now + kRetryPause;
  if (options_.tcp || broken_ || stream_ == nullptr) {
    stream_.reset();
    std::string reason;
    stream_ = open_(reason, kReconnectLimit);
    if (stream_ == nullptr) return (lost_ = true, false);
  }
  broken_ = false;
  lost_ = false;
  if (!setUp(milliseconds(0), kReconnectLimit)) {
    lost_ = true;
    if (options_.tcp) stream_.reset();
    return false;
  }
  retryAt_ = {};
  notice_(label_ + ": the adapter answers again");
  return true;
}

bool PlusDriver::sendLine(const std::string& line, Clock::time_point deadline) {
  stream_->discardInput();
  reader_.clear();
  if (!stream_->write(line + "\n", deadline)) broken_ = true;
  return !broken_;
}

bool PlusDriver::command(const std::string& line) {
  return open() && awaitAdapter() && sendLine(line, Clock::now() + kAdapterReply);
}

bool PlusDriver::fill(Clock::time_point deadline) {
  if (gaveUp_) return false;
  std::string bytes;
  stream_->wakeOn(&wake_);
  const ByteStream::Got got =
      stream_->read(bytes, PlusReplyReader::kCapacity - reader_.size(), deadline);
  if (got == ByteStream::Got::kClosed) broken_ = true;
  if (got == ByteStream::Got::kTimeout && wake_.raised()) gaveUp_ = true;
  reader_.feed(bytes);
  return got == ByteStream::Got::kBytes;
}

std::optional<std::string> PlusDriver::replyLine(Clock::time_point deadline) {
  for (;;) {
    while (std::optional<std::string> line = reader_.line()) {
      // With automatic SRQ reporting on (as it may have been left), AR488 puts
      // its reports between the replies; their status bytes are kept.
      unsure_ = false;  // the adapter answers
      if (const std::optional<SrqReport> report = ParseSrqReportLine(*line)) {
        kept_[static_cast<std::size_t>(report->pad)] = report->statusByte;
        continue;
      }
      return line;
    }
    if (!open() || !fill(deadline)) {
      if (!open() || gaveUp_ || Clock::now() >= deadline) return std::nullopt;
    }
  }
}

std::optional<std::string> PlusDriver::wordLine(Clock::time_point deadline) {
  std::optional<std::string> line;
  do {
    line = replyLine(deadline);
  } while (line && blank(*line));
  return line;
}

bool PlusDriver::setReadTimeout(std::chrono::milliseconds timeout) {
  // The adapter's own limit (per character) follows the device's, so that it
  // gives up on a silent device about when the host does.
  const long readMs =
      std::min(static_cast<long>(timeout.count()),
               family_ == PlusFamily::kAr488 ? kAr488MaxReadMs : kPrologixMaxReadMs);
  if (adapterReadMs_ == readMs) return true;
  if (!command("++read_tmo_ms " + std::to_string(readMs))) return false;
  adapterReadMs_ = readMs;
  return true;
}

bool PlusDriver::selectAddress(int pad) {
  if (adapterPad_ == pad) return true;
  if (!command("++addr " + std::to_string(pad))) return false;
  adapterPad_ = pad;
  return true;
}

bool PlusDriver::selectDevice(const Unit& u) {
  if (!setReadTimeout(u.timeout)) return false;
  if (adapterEoi_ != u.eoi) {
    if (!command(u.eoi ? "++eoi 1" : "++eoi 0")) return false;
    adapterEoi_ = u.eoi;
  }
  return selectAddress(u.pad);
}

std::optional<std::string> PlusDriver::askVersion(milliseconds limit, milliseconds replyWait) {
  const Clock::time_point giveUp = Clock::now() + limit;
  for (;;) {
    const Clock::time_point now = Clock::now();
    const bool last = now + kVersionRetry >= giveUp;
    if (!command("++ver")) return std::nullopt;
    // Whatever a board prints while it starts comes before the answer.
    std::optional<std::string> line = wordLine(now + (last ? replyWait : kVersionRetry));
    if (line || last || !open()) return line;
  }
}

void PlusDriver::identify(const std::string& version) {
  const PlusFamily named = FamilyOfVersionLine(version);
  std::string ar488Line = named == PlusFamily::kAr488 ? version : std::string();
  // What "++ver" prints can be changed on AR488 ("++id verstr"), but "++ver
  // real" prints its own line there; Prologix ignores the word or the line.
  if (ar488Line.empty() && command("++ver real")) {
    const std::optional<std::string> real = wordLine(Clock::now() + kIdentifyReply);
    if (real && FamilyOfVersionLine(*real) == PlusFamily::kAr488) ar488Line = *real;
  }
  const bool ar488 = !ar488Line.empty();
  ar488Version_ = ar488 ? Ar488VersionOfLine(ar488Line) : std::nullopt;
  // Only a firmware that names Prologix and shows no sign of AR488 is taken
  // for one; a clone that names neither might be an AR488 renamed.
  mightBeAr488_ = ar488 || named != PlusFamily::kPrologix;
  family_ = options_.family;
  // A firmware that names neither family is served as the common subset.
  if (family_ == PlusFamily::kUnknown) {
    family_ = ar488 ? PlusFamily::kAr488 : PlusFamily::kPrologix;
  }
  fndlMissing_ = false;
}

bool PlusDriver::hasFndl() const {
  return !fndlMissing_ && (!ar488Version_ || *ar488Version_ >= kAr488FirstFndl);
}

bool PlusDriver::plainSerialPollOnly() const {
  return family_ == PlusFamily::kAr488 &&
         (!ar488Version_ || *ar488Version_ <= kAr488LastPlainSpollOnly);
}

bool PlusDriver::addressTaken(int pad) {
  if (family_ != PlusFamily::kAr488 || pad != 0) return true;
  if (!toldAddressZero_) {
    notice_(label_ + ": AR488 takes device addresses 1 to " + std::to_string(kMaxAddress) +
            "; 0 is its own address");
    toldAddressZero_ = true;
  }
  return false;
}

bool PlusDriver::setUp(milliseconds answerLimit, milliseconds replyWait) {
  forgetAdapterState();
  const std::optional<std::string> version = askVersion(answerLimit, replyWait);
  if (!version) return false;
  identify(*version);

  // Controller mode, no read after write, EOI with the last byte written, no
  // terminator added to what is written (the link's CR LF goes as data), and
  // the marker after the byte that carried EOI on reads. Only a Prologix is
  // told not to save these, and only when it says it would: AR488 writes its
  // EEPROM on every "++savecfg", whatever its argument, so no firmware that
  // might be one is sent it.
  std::vector<std::string> lines;
  if (family_ == PlusFamily::kPrologix && !mightBeAr488_) {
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

bool PlusDriver::holdAdapter() {
  if (!lock_ || adapterLockTried_) return true;
  std::string refusal;
  std::string warning;
  adapterLock_ = lock_(refusal, warning);
  if (!refusal.empty()) {
    notice_(label_ + ": " + refusal);
    return false;
  }
  if (!warning.empty()) notice_(label_ + ": " + warning);
  adapterLockTried_ = true;
  return true;
}

void PlusDriver::letAdapterGo() {
  adapterLock_.reset();
  adapterLockTried_ = false;
}

int PlusDriver::ibfind(const std::string& name) {
  const CallScope scope(*this);
  const int index = BoardIndexOfName(name);
  if (index < 0) return (fail(), -1);
  if (open() && index == boardIndex_) return (finish(kCmpl), kBoardDescriptor);
  // A board taken offline kept its port: it is set up again on it.
  std::unique_ptr<ByteStream> kept;
  if (open() && boardIndex_ < 0) kept = std::move(stream_);
  close();
  bool ready = false;
  if (kept != nullptr) {
    stream_ = std::move(kept);
    ready = setUp(milliseconds(0), kAdapterReply);
    if (!ready) close();
  }
  if (!ready) {
    if (!holdAdapter()) return (fail(), -1);
    std::string reason;
    stream_ = open_(reason, kConnectLimit);
    if (stream_ == nullptr) {
      notice_(label_ + ": " + reason);
      letAdapterGo();
      return (fail(), -1);
    }
    // An adapter that restarts when its port opens answers once it has
    // started; one that does not answers at once.
    ready = setUp(milliseconds(options_.resetMs), kAdapterReply);
  }
  if (!ready) {
    notice_(label_ + ": the adapter does not answer \"++ver\"" +
            (open()         ? " (is it a \"++\" adapter? check baud= and reset_ms=)"
             : options_.tcp ? ": it closed the connection (is another program connected to it?)"
                            : ": the port failed"));
    close();
    letAdapterGo();
    return (fail(), -1);
  }
  boardIndex_ = index;
  finish(kCmpl);
  return kBoardDescriptor;
}

int PlusDriver::ibconfig(int ud, int option, int value) {
  (void)value;
  if (ud != kBoardDescriptor || boardIndex_ < 0 || !open() || option != kIbcAutopoll) {
    return fail();
  }
  // Whatever is asked, SRQ is not reported on its own: the link polls itself,
  // and a report would take the status byte from under it.
  if (family_ == PlusFamily::kAr488 && !command("++srqauto 0")) return fail();
  return finish(kCmpl);
}

int PlusDriver::ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) {
  const std::optional<milliseconds> timeout = TimeoutLimit(tmo, milliseconds(1));
  if (!open() || boardIndex_ < 0 || boardIndex != boardIndex_ || pad < 0 || pad > kMaxAddress ||
      sad != 0 || !timeout || static_cast<int>(units_.size()) >= kMaxDevices ||
      !addressTaken(pad)) {
    return (fail(), -1);
  }
  int ud = kBoardDescriptor + 1;
  while (units_.count(ud) != 0) ++ud;
  units_[ud] = Unit{pad, *timeout, eos, eot != 0};
  finish(kCmpl);
  return ud;
}

std::optional<std::uint8_t> PlusDriver::poll(int pad, milliseconds timeout, milliseconds margin,
                                             int& status) {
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
  // Firmware that leaves "++spoll N" unanswered polls the addressed device.
  const bool plain = plainSerialPollOnly();
  if (!setReadTimeout(timeout) || (plain && !selectAddress(pad)) ||
      !command(plain ? std::string("++spoll") : "++spoll " + std::to_string(pad))) {
    return (status = kErr, std::nullopt);
  }
  const std::optional<std::string> line = replyLine(Clock::now() + timeout + margin);
  // Silence and an empty line (the adapter's own time limit) alike mean that
  // no device answered - if the adapter still answers at all.
  if (line && line->empty()) return (status = kErr | kTimo, std::nullopt);
  if (!line) return (status = stillAnswers() ? kErr | kTimo : kErr, std::nullopt);
  const std::optional<std::uint8_t> byte = ParseStatusByteLine(*line);
  status = byte ? kCmpl : kErr;
  return byte;
}

int PlusDriver::ibln(int ud, int pad, int sad, short* listen) {
  const CallScope scope(*this);
  const Unit* u = unit(ud);
  if ((u == nullptr && ud != kBoardDescriptor) || boardIndex_ < 0 || !open() ||
      listen == nullptr || pad < 0 || pad > kMaxAddress || sad != 0 || !addressTaken(pad)) {
    return fail();
  }
  *listen = 0;
  ListenerProbe probe = options_.listener;
  if (probe == ListenerProbe::kAuto) {
    probe = family_ == PlusFamily::kAr488 && hasFndl() ? ListenerProbe::kFndl
                                                           : ListenerProbe::kSerialPoll;
  }
  if (probe == ListenerProbe::kAssume) {
    *listen = 1;
    return finish(kCmpl);
  }
  if (probe == ListenerProbe::kFndl && !fndlMissing_) {
    if (!command("++fndl " + std::to_string(pad))) return fail();
    // The search addresses the bus anew: the adapter's address is sent again.
    adapterPad_ = -1;
    const std::optional<std::string> line = replyLine(Clock::now() + kAdapterReply);
    if (!line) {
      if (gaveUp_) return fail();
      loseLink();
      return fail(kTimo);
    }
    if (*line == kTransmitFailed) {
      // Nobody on the bus took the address; an empty line ends the search.
      replyLine(Clock::now() + kIdentifyReply);
      return finish(kCmpl);
    }
    if (*line != kUnrecognized) {
      const std::optional<bool> found = ParseListenerLine(*line, pad);
      if (!found) return fail();
      *listen = *found ? 1 : 0;
      return finish(kCmpl);
    }
    // A firmware from before the command: the serial poll serves from now on.
    fndlMissing_ = true;
    if (options_.listener == ListenerProbe::kFndl && !toldFndlMissing_) {
      notice_(label_ + ": the firmware has no \"++fndl\" (AR488 before 0.52.15); listeners "
                       "are found by serial poll");
      toldFndlMissing_ = true;
    }
  }
  // A device that answers a serial poll is there; its byte is kept for the
  // next poll, so that no service request is lost.
  int status = 0;
  const std::optional<std::uint8_t> byte =
      poll(pad, u != nullptr ? std::min(u->timeout, kProbeTimeout) : kProbeTimeout, kProbeMargin,
           status);
  if (byte) {
    if (*byte != 0) kept_[static_cast<std::size_t>(pad)] = *byte;
    *listen = 1;
  }
  return finish(open() ? kCmpl : kErr);
}

int PlusDriver::ibonl(int ud, int v) {
  if (ud == kBoardDescriptor && boardIndex_ >= 0) {
    if (v == 0) {
      // The port stays open while it works, for the next ibfind.
      std::unique_ptr<ByteStream> kept = open() ? std::move(stream_) : nullptr;
      close();
      stream_ = std::move(kept);
    }
    return finish(kCmpl);
  }
  if (unit(ud) == nullptr) return fail();
  if (v == 0) units_.erase(ud);
  return finish(kCmpl);
}

int PlusDriver::ibwrt(int ud, const void* buffer, long count) {
  const CallScope scope(*this);
  const Unit* u = unit(ud);
  if (u == nullptr || count < 0 || (count > 0 && buffer == nullptr) || !reachable()) return fail();
  if (!selectDevice(*u)) return fail();
  srq_.reset();
  if (count == 0) return finish(kCmpl);
  const std::string_view data(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
  if (!sendLine(EscapeAdapterData(data), Clock::now() + u->timeout)) return fail();
  // After a call given up, the line is only known to have reached the
  // adapter once it answers what follows it.
  if (unsure_) {
    const bool answered = command("++ver") && wordLine(Clock::now() + kAliveReply);
    if (!answered) {
      if (!gaveUp_ && !broken_) loseLink();
      return fail();
    }
  }
  return finish(kCmpl, count);
}

int PlusDriver::ibrd(int ud, void* buffer, long count) {
  const CallScope scope(*this);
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
    if (gaveUp_ || (!got && !settling && Clock::now() >= deadline)) break;
    r = reader_.readData(data, room, !got && settling);
  }
  if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
  const auto n = static_cast<long>(data.size());
  // Nothing at all by the deadline: a silent device, or an adapter gone.
  if (gaveUp_) {
    // What came of the read given up is not the start of the next one.
    reader_.clear();
    return finish(kErr, n);
  }
  if (!r.done && n == 0 && reader_.empty() && open() && !stillAnswers()) return finish(kErr);
  if (!r.done) return finish(open() ? kErr | kTimo : kErr, n);
  return finish(kCmpl | (r.end ? kEnd : 0), n);
}

int PlusDriver::ibrsp(int ud, char* spr) {
  const CallScope scope(*this);
  const Unit* u = unit(ud);
  if (u == nullptr || !open() || spr == nullptr) return fail();
  int status = 0;
  const std::optional<std::uint8_t> byte = poll(u->pad, u->timeout, kPollMargin, status);
  if (byte) *spr = static_cast<char>(*byte);
  return finish(status);
}

int PlusDriver::ibclr(int ud) {
  const Unit* u = unit(ud);
  if (u == nullptr || !reachable()) return fail();
  // "++clr" clears the device at the adapter's address; bytes of the old
  // reply kept here go with it (sendLine drops them).
  if (!selectDevice(*u) || !command("++clr")) return fail();
  return finish(kCmpl);
}

int PlusDriver::ibwait(int ud, int mask) {
  const CallScope scope(*this);
  if (boardIndex_ < 0 || (ud != boardIndex_ && ud != kBoardDescriptor) || mask != 0 || !open()) {
    return fail();
  }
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
  if (!line) {
    if (!open() || gaveUp_) return fail();
    // The adapter answers "++srq" at once whatever the bus does.
    loseLink();
    return fail(kTimo);
  }
  srq_ = ParseSrqLine(*line);
  if (!srq_) return fail();
  srqAt_ = Clock::now();
  return finish(kCmpl | (*srq_ ? kSrqi : 0));
}

}  // namespace gpib
