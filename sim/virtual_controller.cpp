#include "sim/virtual_controller.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <utility>

#include "sim/controller_command.h"

namespace sim {

namespace {

constexpr std::size_t kMaxLineLength = 256;  // longer lines are dropped whole
constexpr std::uint8_t kMotionEndByte = 0x40;
constexpr std::uint8_t kAxisFitted = 0x80;

// The counter as the controller reports it: a signed 32-bit value.
std::int32_t counterValue(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

struct VirtualController::Impl {
  Impl(timing::Clock& c, VirtualControllerConfig cfg) : clock(c), config(cfg) {
    for (std::size_t i = 0; i < axes.size(); ++i) {
      axes[i].emplace(cfg.stageConnected[i], cfg.geometry);
    }
  }

  timing::Clock& clock;
  VirtualControllerConfig config;
  std::array<std::optional<Axis>, kAxisCount> axes;
  std::string partial;
  bool overflow = false;  // dropping the rest of an overlong line
  bool recording = false;
  std::vector<std::string> lines;  // only while recording
  std::function<void(const std::string&)> observer;
  // Replies in the order of their queries; the head is what the bus reads.
  std::deque<std::string> replies{std::string()};
  bool serviceRequested = false;

  std::string& output() {
    while (replies.size() > 1 && replies.front().empty()) replies.pop_front();
    return replies.front();
  }

  void reply(std::string text) {
    if (!config.holdUnreadReply) replies.clear();
    while (!replies.empty() && replies.front().empty()) replies.pop_front();
    replies.push_back(std::move(text));
  }

  void clear() {
    replies.assign(1, std::string());
    partial.clear();
    overflow = false;
  }

  Axis& axis(int i) { return *axes[static_cast<std::size_t>(i)]; }
  bool fitted(int i) const { return config.axisFitted[static_cast<std::size_t>(i)]; }

  // Raises the service request for every motion that has ended by now.
  void collectMotionEnds() {
    const auto now = clock.now();
    for (int i = 0; i < kAxisCount; ++i) {
      if (fitted(i) && axis(i).takeMotionEnded(now)) serviceRequested = true;
    }
  }

  void receive(const std::string& bytes) {
    for (char c : bytes) {
      if (c == '\n') {
        if (!overflow) handleLine(partial);
        partial.clear();
        overflow = false;
      } else if (!overflow) {
        partial += c;
        if (partial.size() > kMaxLineLength) {
          overflow = true;
          partial.clear();
        }
      }
    }
  }

  void handleLine(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (recording) record(line);
    if (observer) observer(line);
    collectMotionEnds();
    if (auto command = ParseControllerCommand(line)) execute(*command);
  }

  void record(const std::string& line) {
    if (lines.size() >= kMaxRecordedLines) {
      lines.erase(lines.begin(), lines.begin() + kMaxRecordedLines / 2);
    }
    lines.push_back(line);
  }

  void execute(const ControllerCommand& c) {
    using Kind = ControllerCommand::Kind;
    const auto now = clock.now();
    if (c.kind == Kind::kStop) {
      for (int i = 0; i < kAxisCount; ++i) {
        if (fitted(i)) axis(i).stop(now);
      }
      return;
    }
    if (c.kind == Kind::kStatusQuery) {
      reply(statusReply(c.axis));
      return;
    }
    if (c.kind == Kind::kPositionQuery) {
      reply(std::to_string(fitted(c.axis) ? counterValue(axis(c.axis).counter(now)) : 0) + "\r\n");
      return;
    }
    if (!fitted(c.axis)) return;  // nothing there to command
    Axis& a = axis(c.axis);
    switch (c.kind) {
      case Kind::kDrive:
        if (a.moving(now)) return;  // a running axis takes no new move or profile
        a.setProfile(c.lSpeed, c.rampMs, c.fSpeed);
        a.startMove(now, c.direction, c.pulses);
        break;
      case Kind::kSpeed:
        if (!a.moving(now)) a.setProfile(c.lSpeed, c.rampMs, c.fSpeed);
        break;
      case Kind::kOriginType:
        a.setOriginType(c.originType);
        break;
      case Kind::kOriginReturn:
        a.startOriginReturn(now);
        break;
      case Kind::kSetPosition:
        a.setCounter(now, c.value);
        break;
      default:  // axis selection: nothing to do but note it
        break;
    }
  }

  std::string statusReply(int i) {
    std::string reply(4, '\0');
    if (fitted(i)) {
      reply[0] = static_cast<char>(axis(i).statusBits(clock.now()));
      reply[1] = static_cast<char>(kAxisFitted);
    }
    return reply;
  }
};

VirtualController::VirtualController(timing::Clock& clock, VirtualControllerConfig config)
    : impl_(std::make_unique<Impl>(clock, config)) {}

VirtualController::~VirtualController() = default;

bool VirtualController::listening() const { return true; }

void VirtualController::receive(const std::string& bytes) { impl_->receive(bytes); }

std::string& VirtualController::output() { return impl_->output(); }

void VirtualController::clear() { impl_->clear(); }

bool VirtualController::requestingService() const {
  impl_->collectMotionEnds();
  return impl_->serviceRequested;
}

std::uint8_t VirtualController::serialPoll() {
  impl_->collectMotionEnds();
  const std::uint8_t byte = impl_->serviceRequested ? kMotionEndByte : 0;
  impl_->serviceRequested = false;
  return byte;
}

void VirtualController::recordReceivedLines(bool record) {
  impl_->recording = record;
  if (!record) std::vector<std::string>().swap(impl_->lines);
}

const std::vector<std::string>& VirtualController::receivedLines() const { return impl_->lines; }

void VirtualController::observeReceivedLines(std::function<void(const std::string&)> observer) {
  impl_->observer = std::move(observer);
}

std::int32_t VirtualController::position(int axis) const {
  if (axis < 0 || axis > 3) return 0;
  return counterValue(impl_->axis(axis).counter(impl_->clock.now()));
}

bool VirtualController::moving(int axis) const {
  if (axis < 0 || axis > 3) return false;
  return impl_->axis(axis).moving(impl_->clock.now());
}

std::int64_t VirtualController::stagePosition(int axis) const {
  if (axis < 0 || axis > 3) return 0;
  return impl_->axis(axis).stagePosition(impl_->clock.now());
}

}  // namespace sim
