#include "sim/simulated_bus.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "gpib/board_router.h"
#include "gpib/constants.h"
#include "gpib/timeout_codes.h"

namespace sim {

namespace {

constexpr int kCallKinds = 10;

int index(SimulatedBus::Call call) { return static_cast<int>(call); }

bool validPad(int pad) { return pad >= 0 && pad <= gpib::kMaxAddress; }

// Secondary address: -1 (any), or one ibdev takes.
bool validSad(int sad) { return sad == -1 || gpib::IsSecondaryArgument(sad); }

}  // namespace

struct SimulatedBus::Impl {
  explicit Impl(timing::Clock& c) : clock(c) { fitted[0] = true; }

  struct Slot {
    std::shared_ptr<Device> device;
    bool silent = false;
  };

  timing::Clock& clock;
  std::array<bool, gpib::kBoardCount> fitted{};
  std::array<bool, gpib::kBoardCount> boardOffline{};
  std::map<std::pair<int, int>, Slot> devices;
  std::map<int, Unit> units;
  int status = 0;
  long count = 0;

  std::array<int, kCallKinds> failNext{};
  std::array<bool, kCallKinds> failEvery{};
  std::optional<long> cut;
  std::array<long, kCallKinds> calls{};

  // A wait for a time limit in progress, and whether it is to end now. The
  // only state that another thread touches.
  std::mutex waitMutex;
  std::condition_variable waitEnds;
  bool waiting = false;
  bool cancelled = false;

  // Counts the call and tells whether an injected fault fails it.
  bool begin(Call call) {
    ++calls[index(call)];
    count = 0;
    if (failEvery[index(call)]) return true;
    if (failNext[index(call)] > 0) {
      --failNext[index(call)];
      return true;
    }
    return false;
  }

  int finish(int word) {
    status = word;
    return status;
  }
  int fail() { return finish(gpib::kErr); }
  int done(int extra = 0) { return finish(gpib::kCmpl | extra); }

  bool boardFitted(int boardIndex) const {
    return boardIndex >= 0 && boardIndex < gpib::kBoardCount && fitted[boardIndex];
  }

  Unit* findUnit(int ud) {
    auto it = units.find(ud);
    return it == units.end() ? nullptr : &it->second;
  }

  Slot* slotOf(int boardIndex, int pad) {
    auto it = devices.find({boardIndex, pad});
    return it == devices.end() || !it->second.device ? nullptr : &it->second;
  }

  // The answering device behind a device descriptor, if any.
  Device* answering(const Unit& u) {
    Slot* slot = slotOf(u.boardIndex, u.pad);
    if (slot == nullptr || slot->silent || !boardFitted(u.boardIndex)) return nullptr;
    return slot->device.get();
  }

  int allocate(const Unit& u) {
    for (int ud = 1; ud <= kMaxDescriptors; ++ud) {
      if (units.find(ud) == units.end()) {
        units.emplace(ud, u);
        return ud;
      }
    }
    return -1;
  }

  // Waits out the unit's time limit, then reports the timeout.
  int timeOut(const Unit& u) {
    auto limit = gpib::TimeoutDuration(u.timeoutCode);
    if (!limit || *limit <= timing::Clock::Duration::zero()) return finish(gpib::kErr | gpib::kTimo);
    if (!clock.realTime()) {
      clock.sleepFor(*limit);
      return finish(gpib::kErr | gpib::kTimo);
    }
    std::unique_lock<std::mutex> lock(waitMutex);
    waiting = true;
    cancelled = false;
    waitEnds.wait_for(lock, *limit, [this] { return cancelled; });
    waiting = false;
    cancelled = false;
    return finish(gpib::kErr | gpib::kTimo);
  }

  bool endsRead(const Unit& u, unsigned char byte) const {
    if ((u.eosMode & gpib::kReos) == 0) return false;
    const auto eos = static_cast<unsigned char>(u.eosMode & 0xFF);
    if ((u.eosMode & gpib::kBin) != 0) return byte == eos;
    return (byte & 0x7F) == (eos & 0x7F);
  }
};

SimulatedBus::SimulatedBus(timing::Clock& clock) : impl_(std::make_unique<Impl>(clock)) {}
SimulatedBus::~SimulatedBus() = default;

void SimulatedBus::setBoardFitted(int boardIndex, bool fitted) {
  if (boardIndex < 0 || boardIndex >= gpib::kBoardCount) return;
  impl_->fitted[boardIndex] = fitted;
}

void SimulatedBus::attachDevice(int boardIndex, int pad, std::shared_ptr<Device> device) {
  impl_->devices[{boardIndex, pad}] = Impl::Slot{std::move(device), false};
}

void SimulatedBus::detachDevice(int boardIndex, int pad) {
  impl_->devices.erase({boardIndex, pad});
}

void SimulatedBus::cancelPending() {
  Impl& m = *impl_;
  {
    std::lock_guard<std::mutex> lock(m.waitMutex);
    // Only a wait in progress ends: a call made later waits as usual.
    if (!m.waiting) return;
    m.cancelled = true;
  }
  m.waitEnds.notify_all();
}

int SimulatedBus::ibfind(const std::string& name) {
  Impl& m = *impl_;
  if (m.begin(Call::kIbfind)) return (m.fail(), -1);
  const int board = gpib::BoardIndexOfName(name);
  if (!m.boardFitted(board)) return (m.fail(), -1);
  for (const auto& [ud, u] : m.units) {
    if (u.isBoard && u.boardIndex == board) {
      m.boardOffline[board] = false;
      m.done();
      return ud;
    }
  }
  Unit u;
  u.isBoard = true;
  u.boardIndex = board;
  u.timeoutCode = gpib::kT1s;
  const int ud = m.allocate(u);
  if (ud < 0) return (m.fail(), -1);
  m.boardOffline[board] = false;
  m.done();
  return ud;
}

int SimulatedBus::ibconfig(int ud, int option, int value) {
  Impl& m = *impl_;
  if (m.begin(Call::kIbconfig)) return m.fail();
  Unit* u = m.findUnit(ud);
  if (u != nullptr && !u->isBoard && option == gpib::kIbcTmo && gpib::TimeoutDuration(value)) {
    u->timeoutCode = value;
    return m.done();
  }
  if (u == nullptr || !u->isBoard || option != gpib::kIbcAutopoll) return m.fail();
  u->autopoll = value != 0;
  return m.done();
}

int SimulatedBus::ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) {
  Impl& m = *impl_;
  if (m.begin(Call::kIbdev)) return (m.fail(), -1);
  if (!m.boardFitted(boardIndex) || !validPad(pad) || !validSad(sad) ||
      !gpib::TimeoutDuration(tmo) || eos < 0 || eos > 0xFFFF) {
    return (m.fail(), -1);
  }
  Unit u;
  u.boardIndex = boardIndex;
  u.pad = pad;
  u.sad = sad;
  u.timeoutCode = tmo;
  u.eot = eot;
  u.eosMode = eos;
  const int ud = m.allocate(u);
  if (ud < 0) return (m.fail(), -1);
  m.done();
  return ud;
}

int SimulatedBus::ibln(int ud, int pad, int sad, short* listen) {
  Impl& m = *impl_;
  if (m.begin(Call::kIbln)) return m.fail();
  Unit* u = m.findUnit(ud);
  if (u == nullptr || listen == nullptr || !validPad(pad) || !validSad(sad)) return m.fail();
  Impl::Slot* slot = m.slotOf(u->boardIndex, pad);
  const bool answers = slot != nullptr && !slot->silent && slot->device->listening();
  *listen = answers ? 1 : 0;
  return m.done();
}

int SimulatedBus::ibonl(int ud, int v) {
  Impl& m = *impl_;
  if (m.begin(Call::kIbonl)) return m.fail();
  Unit* u = m.findUnit(ud);
  if (u == nullptr) return m.fail();
  if (v == 0) {
    if (u->isBoard) m.boardOffline[u->boardIndex] = true;
    m.units.erase(ud);
  }
  return m.done();
}

int SimulatedBus::ibwrt(int ud, const void* buffer, long count) {
  Impl& m = *impl_;
  if (m.begin(Call::kIbwrt)) return m.fail();
  Unit* u = m.findUnit(ud);
  if (u == nullptr || u->isBoard || count < 0 || (count > 0 && buffer == nullptr)) return m.fail();
  Device* device = m.answering(*u);
  if (device == nullptr || !device->listening()) return m.fail();  // no listener
  std::string bytes(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
  device->receive(bytes);
  m.count = count;
  return m.done();
}

int SimulatedBus::ibrd(int ud, void* buffer, long count) {
  Impl& m = *impl_;
  if (m.begin(Call::kIbrd)) return m.fail();
  Unit* u = m.findUnit(ud);
  if (u == nullptr || u->isBoard || count < 0 || (count > 0 && buffer == nullptr)) return m.fail();
  if (count == 0) return m.done();
  Device* device = m.answering(*u);
  if (device == nullptr || device->output().empty()) return m.timeOut(*u);

  std::string& out = device->output();
  const bool cut = m.cut.has_value();
  const long available =
      cut ? std::min<long>(*m.cut, static_cast<long>(out.size())) : static_cast<long>(out.size());
  m.cut.reset();
  auto* dest = static_cast<unsigned char*>(buffer);
  long n = 0;
  bool end = false;
  while (n < count && n < available) {
    const auto byte = static_cast<unsigned char>(out[static_cast<std::size_t>(n)]);
    dest[n++] = byte;
    if (m.endsRead(*u, byte)) {
      end = true;
      break;
    }
  }
  if (n == available && (cut || device->outputEndsWithEoi())) end = true;
  if (cut) {
    out.clear();
  } else {
    out.erase(0, static_cast<std::size_t>(n));
  }
  m.count = n;
  return m.done(end ? gpib::kEnd : 0);
}

int SimulatedBus::ibrsp(int ud, char* spr) {
  Impl& m = *impl_;
  if (m.begin(Call::kIbrsp)) return m.fail();
  Unit* u = m.findUnit(ud);
  if (u == nullptr || u->isBoard || spr == nullptr) return m.fail();
  Device* device = m.answering(*u);
  if (device == nullptr) return m.timeOut(*u);
  *spr = static_cast<char>(device->serialPoll());
  return m.done();
}

int SimulatedBus::ibwait(int ud, int mask) {
  Impl& m = *impl_;
  if (m.begin(Call::kIbwait)) return m.fail();
  // Only the immediate status test (mask 0) on a board is offered.
  if (mask != 0 || !m.boardFitted(ud) || m.boardOffline[ud]) return m.fail();
  bool srq = false;
  for (auto& [address, slot] : m.devices) {
    if (address.first == ud && slot.device && !slot.silent && slot.device->requestingService()) {
      srq = true;
    }
  }
  return m.done(srq ? gpib::kSrqi : 0);
}

int SimulatedBus::ibclr(int ud) {
  Impl& m = *impl_;
  if (m.begin(Call::kIbclr)) return m.fail();
  Unit* u = m.findUnit(ud);
  if (u == nullptr || u->isBoard) return m.fail();
  Device* device = m.answering(*u);
  if (device == nullptr) return m.timeOut(*u);
  device->clear();
  return m.done();
}

int SimulatedBus::ibsta() const { return impl_->status; }
long SimulatedBus::ibcnt() const { return impl_->count; }

void SimulatedBus::failNextCall(Call call) { ++impl_->failNext[index(call)]; }
void SimulatedBus::failEveryCall(Call call, bool enabled) {
  impl_->failEvery[index(call)] = enabled;
}

void SimulatedBus::setDeviceSilent(int boardIndex, int pad, bool silent) {
  auto it = impl_->devices.find({boardIndex, pad});
  if (it != impl_->devices.end()) it->second.silent = silent;
}

void SimulatedBus::cutNextReply(long bytes) { impl_->cut = bytes < 0 ? 0 : bytes; }

void SimulatedBus::clearFaults() {
  impl_->failNext.fill(0);
  impl_->failEvery.fill(false);
  impl_->cut.reset();
  for (auto& [address, slot] : impl_->devices) slot.silent = false;
}

std::optional<SimulatedBus::Unit> SimulatedBus::unit(int ud) const {
  auto it = impl_->units.find(ud);
  if (it == impl_->units.end()) return std::nullopt;
  return it->second;
}

std::vector<int> SimulatedBus::openDescriptors() const {
  std::vector<int> result;
  for (const auto& [ud, u] : impl_->units) result.push_back(ud);
  return result;
}

long SimulatedBus::callCount(Call call) const { return impl_->calls[index(call)]; }

long SimulatedBus::totalCallCount() const {
  long total = 0;
  for (long c : impl_->calls) total += c;
  return total;
}

}  // namespace sim
