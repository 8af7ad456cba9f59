// The virtual controller's command-line parser: arbitrary writes, in any
// number of pieces, mixed with status and position queries, serial polls and
// simulated time passing. Nothing may crash or hang, and the position query
// must keep reporting the axis counter.
//
// The input is a script, one step per line (so seeds stay readable):
//   C<flags>  first line only: eight 0/1 flags, axis fitted and stage
//             connected for axes 1 to 4 (default: all 1)
//   W<text>   write <text> CR LF        B<bytes>  write <bytes> as they stand
//   S<n>      status query, axis n      P<n>      position query, axis n
//   T<ms>     let <ms> milliseconds pass (up to a day)
//   Q         serial poll               I         SRQ test on the board
//   D<n>      read up to n bytes        N         write a bare LF
//   anything else: written as a line.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "controller/command_set.h"
#include "gpib/constants.h"
#include "timing/clock.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"

namespace {

constexpr int kAddress = 7;
constexpr int kEosLf = gpib::kBin | gpib::kReos | 0x0A;
constexpr int kMaxSteps = 200;
constexpr std::int64_t kDayMs = 86400000;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Digits at the start of `s`, at most `limit`; non-digits give 0.
std::int64_t number(std::string_view s, std::int64_t limit) {
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    v = std::min(limit, v * 10 + (c - '0'));
  }
  return v;
}

int axisOf(std::string_view s) { return static_cast<int>(number(s, 1000) % 4) + 1; }

class Session {
 public:
  explicit Session(sim::VirtualControllerConfig config)
      : bus_(clock_),
        vc_(std::make_shared<sim::VirtualController>(clock_, config)),
        fitted_(config.axisFitted) {
    bus_.setBoardFitted(0, true);
    bus_.attachDevice(0, kAddress, vc_);
    ud_ = bus_.ibdev(0, kAddress, 0, gpib::kT1s, 1, kEosLf);
    if (gpib::HasError(bus_.ibsta())) fail("the controller's device did not open");
  }
  ~Session() { bus_.ibonl(ud_, 0); }

  // STOP ends every movement: once its ramps have run down nothing moves,
  // and each motion that ended is reported by the status byte.
  void stopEverything() {
    write("E\r\n");
    clock_.advance(std::chrono::milliseconds(kDayMs));
    for (int axis = 0; axis < 4; ++axis)
      if (vc_->moving(axis)) fail("an axis still moves a day after STOP");
    char spr = 0;
    bus_.ibrsp(ud_, &spr);
    bus_.ibrsp(ud_, &spr);
    if (spr != 0) fail("the service request came back after a poll");
    for (int axisNumber = 1; axisNumber <= 4; ++axisNumber) {
      // The controller holds replies left unread by the steps: a device
      // clear drops them, so the reply read next is this query's.
      bus_.ibclr(ud_);
      write(controller::StatusQuery(axisNumber) + "\r\n");
      const std::string reply = read(256);
      if (fitted_[axisNumber - 1] && (reply.size() != 4 || (reply[1] & 0x80) == 0)) {
        if (reply.find('\n') == std::string::npos)
          fail("a fitted axis's status reply is not 4 bytes with the axis bit set");
      }
      if (!fitted_[axisNumber - 1] && reply.size() >= 2 && (reply[1] & 0x80) != 0)
        fail("an axis that is not fitted reports itself selectable");
      while (!read(256).empty()) {
      }
    }
  }

  void step(std::string_view line) {
    const char op = line.empty() ? '\0' : line[0];
    const std::string_view arg = line.empty() ? line : line.substr(1);
    switch (op) {
      case 'W':
        write(std::string(arg) + "\r\n");
        break;
      case 'B':
        write(std::string(arg));
        break;
      case 'N':
        write("\n");
        break;
      case 'S':
        write(controller::StatusQuery(axisOf(arg)) + "\r\n");
        read(4);
        break;
      case 'P':
        positionQuery(axisOf(arg));
        break;
      case 'T':
        clock_.advance(std::chrono::milliseconds(number(arg, kDayMs)));
        break;
      case 'Q': {
        char spr = 0;
        bus_.ibrsp(ud_, &spr);
        break;
      }
      case 'I':
        bus_.ibwait(0, 0);
        break;
      case 'D':
        read(std::max<std::int64_t>(1, number(arg, 300)));
        break;
      default:
        write(std::string(line) + "\r\n");
        break;
    }
  }

 private:
  void write(const std::string& bytes) {
    bus_.ibwrt(ud_, bytes.data(), static_cast<long>(bytes.size()));
  }

  std::string read(std::int64_t count) {
    std::string buffer(static_cast<std::size_t>(count), ' ');
    bus_.ibrd(ud_, buffer.data(), static_cast<long>(count));
    if (gpib::HasError(bus_.ibsta())) return {};
    const long got = bus_.ibcnt();
    if (got < 0 || got > count) fail("a read reports more bytes than asked for");
    buffer.resize(static_cast<std::size_t>(got));
    return buffer;
  }

  // Whatever was queued before, the reply to this query is a line that
  // carries the counter of the axis asked for.
  void positionQuery(int axisNumber) {
    while (!read(256).empty()) {
    }  // drain replies left unread; each read ends at an LF or times out
    write(controller::PositionQuery(axisNumber) + "\r\n");
    const std::string reply = read(256);
    if (reply.empty()) return;  // the axis is not fitted: the controller stays silent
    if (reply.find("\r\n") == std::string::npos) fail("position reply has no CR LF");
    if (controller::ParsePositionReply(reply) != vc_->position(axisNumber - 1))
      fail("position reply differs from the axis counter");
  }

  timing::ManualClock clock_;
  sim::SimulatedBus bus_;
  std::shared_ptr<sim::VirtualController> vc_;
  std::array<bool, 4> fitted_;
  int ud_ = 0;
};

sim::VirtualControllerConfig configOf(std::string_view& script) {
  sim::VirtualControllerConfig config;
  if (script.empty() || script[0] != 'C') return config;
  const std::size_t end = std::min(script.find('\n'), script.size());
  for (std::size_t i = 1; i < end && i <= 8; ++i) {
    const bool on = script[i] != '0';
    if (i <= 4) {
      config.axisFitted[i - 1] = on;
    } else {
      config.stageConnected[i - 5] = on;
    }
  }
  script.remove_prefix(std::min(end + 1, script.size()));
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view script(reinterpret_cast<const char*>(data), size);
  Session session(configOf(script));
  for (int steps = 0; steps < kMaxSteps && !script.empty(); ++steps) {
    const std::size_t end = std::min(script.find('\n'), script.size());
    session.step(script.substr(0, end));
    script.remove_prefix(std::min(end + 1, script.size()));
  }
  session.stopEverything();
  return 0;
}
