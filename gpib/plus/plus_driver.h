#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "gpib/bus_scheme.h"
#include "gpib/constants.h"
#include "gpib/driver.h"
#include "gpib/lock_file.h"
#include "gpib/plus/plus_options.h"
#include "gpib/plus/plus_reply_reader.h"
#include "gpib/stream/byte_stream.h"
#include "gpib/stream/wake_line.h"

namespace gpib {

// One board reached through an adapter of the "++" family (Prologix-compatible
// firmware, AR488) over a byte stream: the driver calls turned into the
// adapter's command lines, the device's data escaped, and its replies cut by
// the host (LF, the EOI marker, the count) within the device's time limit.
//
// ibfind opens the stream, waits until the adapter answers, tells its family
// and sets it up; ibonl on the board takes the board offline but keeps the
// stream, so that the next ibfind of the board does not open the port again
// (an Arduino restarts whenever its port is opened).
//
// A dead link costs one deadline: when the stream fails (end of file, an I/O
// error) or the adapter leaves a call unanswered, the link counts as lost
// and every call fails at once, except ibwrt and ibclr - the calls that must
// reach the device, the stop command above all - which first try one new connection
// within a short limit (not again within a second of a failed try). Serves
// one thread; cancelPending() may come from any other.
//
// cancelPending() ends the host's wait of the call in progress at once (ERR).
// No firmware of the family ends a "++read" or "++spoll" of a silent device
// early on a byte from the host, so the adapter may go on waiting for the
// device for up to its own limit (++read_tmo_ms). What the host sends
// meanwhile waits in the adapter's input and is done after that: a data
// line (the stop command) goes at once, while the next adapter command first
// waits the limit out and drops whatever the adapter sent in between, so
// that no late reply is taken for its answer. As a call given up leaves it
// unknown whether the adapter still answers, the first write after one is
// followed by "++ver": it succeeds once the adapter has answered (and so has
// taken the line before), and fails, the link lost, when it does not.
//
// With a Locker, the adapter is this program's from the first ibfind that
// reaches it to the driver's end, new connections included; an ibfind that
// does not reach it lets it go (a TCP adapter's
// lock file; a serial port is held by its stream).
class PlusDriver final : public Driver {
 public:
  // Opens the stream within `limit`; null with `reason` set when it cannot.
  using Opener = std::function<std::unique_ptr<ByteStream>(std::string& reason,
                                                           std::chrono::milliseconds limit)>;
  // The adapter's end-of-read character, sent after the byte that carried EOI.
  static constexpr int kEoiMarker = PlusReplyReader::kEoiMarker;
  static constexpr int kBoardDescriptor = 1;

  // Takes the lock that keeps other programs off the adapter: null with
  // `refusal` set when one holds it, null with `refusal` empty (and perhaps
  // a `warning`) when no lock can be had.
  using Locker =
      std::function<std::unique_ptr<HeldLock>(std::string& refusal, std::string& warning)>;

  // `label` names the bus in notices (the URL). `lock`, when given, is taken
  // before the first connection and held from then on.
  PlusDriver(PlusOptions options, Opener open, BusNotice notice, std::string label,
             Locker lock = {});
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
  int ibclr(int ud) override;
  int ibsta() const override { return status_; }
  long ibcnt() const override { return count_; }
  void cancelPending() override;

  // The firmware family in use once the board is open.
  PlusFamily family() const { return family_; }
  // Whether the link has been lost and not made again.
  bool lost() const { return lost_ || broken_; }

 private:
  using Clock = std::chrono::steady_clock;
  // Marks a call that cancelPending() may end, for as long as it runs.
  class CallScope {
   public:
    explicit CallScope(PlusDriver& d);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

   private:
    PlusDriver& d_;
  };
  // After a call given up: lets the adapter's own wait run out (unless a
  // cancel comes first), so that its late output is dropped before the next
  // command; false when cancelled meanwhile.
  bool awaitAdapter();
  struct Unit {
    int pad = 0;
    std::chrono::milliseconds timeout{1000};
    int eos = 0;      // the EOS mode: REOS, BIN and the byte
    bool eoi = true;  // EOI with the last byte written
  };

  int finish(int status, long count = 0);
  int fail(int extra = 0) { return finish(kErr | extra); }
  const Unit* unit(int ud) const;
  bool open() const { return stream_ != nullptr && !broken_ && !lost_; }
  void close();
  // Forgets what the adapter was told and has said (a new board session or a
  // new connection).
  void forgetAdapterState();
  // The adapter has left a reply out: the link is lost.
  void loseLink();
  // After a call that may end silently with a live adapter (a read, a poll):
  // whether the adapter still answers; the link is lost when it does not.
  bool stillAnswers();
  // Whether the board can be reached, after one new connection if the link
  // was lost (and no try failed within the last second).
  bool reachable();

  // Sends one line (its LF added) on the open port, dropping what came before;
  // a write that fails leaves the port broken.
  bool sendLine(const std::string& line, Clock::time_point deadline);
  // Sends one of the adapter's command lines.
  bool command(const std::string& line);
  // The adapter's next reply line by `deadline`; SRQ reports in between are kept.
  std::optional<std::string> replyLine(Clock::time_point deadline);
  // The next reply line that is not blank, by `deadline`.
  std::optional<std::string> wordLine(Clock::time_point deadline);
  bool fill(Clock::time_point deadline);
  bool setReadTimeout(std::chrono::milliseconds timeout);
  bool selectAddress(int pad);
  bool selectDevice(const Unit& u);
  // Asks "++ver" until a line comes, again every few hundred milliseconds,
  // for up to `limit` (0: asked once); the last ask waits `replyWait`.
  std::optional<std::string> askVersion(std::chrono::milliseconds limit,
                                        std::chrono::milliseconds replyWait);
  // Tells the family apart and decides what the adapter can do.
  void identify(const std::string& version);
  // Whether a device address is one the adapter takes; a notice (once) when not.
  bool addressTaken(int pad);
  bool hasFndl() const;
  bool plainSerialPollOnly() const;
  // A serial poll of `pad`: the byte, or none (status set) on silence or garble.
  // `margin`: how long past the limit the adapter's answer is waited for.
  std::optional<std::uint8_t> poll(int pad, std::chrono::milliseconds timeout,
                                   std::chrono::milliseconds margin, int& status);
  bool setUp(std::chrono::milliseconds answerLimit, std::chrono::milliseconds replyWait);

  PlusOptions options_;
  Opener open_;
  BusNotice notice_;
  std::string label_;
  // Takes the adapter's lock unless it is held; false (and a notice) when
  // another program holds it.
  bool holdAdapter();
  // An adapter that could not be reached is no longer held.
  void letAdapterGo();

  Locker lock_;
  std::unique_ptr<HeldLock> adapterLock_;
  bool adapterLockTried_ = false;  // taken, or found impossible to take
  std::unique_ptr<ByteStream> stream_;
  bool broken_ = false;
  bool lost_ = false;
  Clock::time_point retryAt_{};  // no new connection is tried before this
  PlusFamily family_ = PlusFamily::kUnknown;
  std::optional<int> ar488Version_;
  bool mightBeAr488_ = true;  // nothing has shown it is not one
  bool fndlMissing_ = false;  // "++fndl" answered "Unrecognized command"
  bool toldFndlMissing_ = false;
  bool toldAddressZero_ = false;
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

  // Shared with the thread that cancels: whether a call runs, and the line
  // that ends its waits. Guarded by cancelMutex_.
  std::mutex cancelMutex_;
  bool inCall_ = false;
  WakeLine wake_;
  // The bus thread's own: the call in progress was given up, and until when
  // the adapter may still be busy with what that call asked.
  bool gaveUp_ = false;
  Clock::time_point busyUntil_{};
  // A call was given up and the adapter has not answered since.
  bool unsure_ = false;
};

}  // namespace gpib
