#include "tests/fault/call_trigger.h"

#include <initializer_list>

namespace fault {

using Call = sim::SimulatedBus::Call;

const char* FaultName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kErr:
      return "ERR";
    case FaultKind::kSilent:
      return "silent from here";
    case FaultKind::kCutReply:
      return "reply cut short";
  }
  return "?";
}

const char* CallName(Call call) {
  switch (call) {
    case Call::kIbfind:
      return "ibfind";
    case Call::kIbconfig:
      return "ibconfig";
    case Call::kIbdev:
      return "ibdev";
    case Call::kIbln:
      return "ibln";
    case Call::kIbonl:
      return "ibonl";
    case Call::kIbwrt:
      return "ibwrt";
    case Call::kIbrd:
      return "ibrd";
    case Call::kIbrsp:
      return "ibrsp";
    case Call::kIbwait:
      return "ibwait";
    case Call::kIbclr:
      return "ibclr";
  }
  return "?";
}

CallTrigger::CallTrigger(sim::SimulatedBus& bus, int boardIndex, int pad)
    : ForwardingDriver(bus), bus_(bus), boardIndex_(boardIndex), pad_(pad) {}

void CallTrigger::arm(long index, FaultKind kind) {
  armedIndex_ = index;
  armedKind_ = kind;
}

void CallTrigger::before(Call call, int ud, std::string line) {
  const long index = callCount();
  if (call == Call::kIbwrt) lastLine_ = line;
  calls_.push_back({call, ud, call == Call::kIbrd ? lastLine_ : std::move(line)});

  if (index == kCallLimit) {
    limitReached_ = true;
    for (Call c : {Call::kIbfind, Call::kIbconfig, Call::kIbdev, Call::kIbln, Call::kIbonl,
                   Call::kIbwrt, Call::kIbrd, Call::kIbrsp, Call::kIbwait, Call::kIbclr})
      bus_.failEveryCall(c);
  }
  if (hook_) hook_(calls_.back());
  if (index != armedIndex_) return;
  switch (armedKind_) {
    case FaultKind::kErr:
      bus_.failNextCall(call);
      break;
    case FaultKind::kSilent:
      bus_.setDeviceSilent(boardIndex_, pad_);
      break;
    case FaultKind::kCutReply:
      if (call == Call::kIbrd) bus_.cutNextReply(1);
      break;
  }
}

int CallTrigger::ibfind(const std::string& name) {
  before(Call::kIbfind, 0);
  return bus_.ibfind(name);
}

int CallTrigger::ibconfig(int ud, int option, int value) {
  before(Call::kIbconfig, ud);
  return bus_.ibconfig(ud, option, value);
}

int CallTrigger::ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) {
  before(Call::kIbdev, boardIndex);
  return bus_.ibdev(boardIndex, pad, sad, tmo, eot, eos);
}

int CallTrigger::ibln(int ud, int pad, int sad, short* listen) {
  before(Call::kIbln, ud);
  return bus_.ibln(ud, pad, sad, listen);
}

int CallTrigger::ibonl(int ud, int v) {
  before(Call::kIbonl, ud);
  return bus_.ibonl(ud, v);
}

int CallTrigger::ibwrt(int ud, const void* buffer, long count) {
  std::string line(static_cast<const char*>(buffer),
                   count > 0 ? static_cast<std::size_t>(count) : 0);
  if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
    line.resize(line.size() - 2);
  before(Call::kIbwrt, ud, std::move(line));
  return bus_.ibwrt(ud, buffer, count);
}

int CallTrigger::ibrd(int ud, void* buffer, long count) {
  before(Call::kIbrd, ud);
  return bus_.ibrd(ud, buffer, count);
}

int CallTrigger::ibrsp(int ud, char* spr) {
  before(Call::kIbrsp, ud);
  return bus_.ibrsp(ud, spr);
}

int CallTrigger::ibwait(int ud, int mask) {
  before(Call::kIbwait, ud);
  return bus_.ibwait(ud, mask);
}

int CallTrigger::ibclr(int ud) {
  before(Call::kIbclr, ud);
  return bus_.ibclr(ud);
}

}  // namespace fault
