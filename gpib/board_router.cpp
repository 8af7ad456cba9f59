#include "gpib/board_router.h"

#include <charconv>

#include "gpib/constants.h"

namespace gpib {

int BoardIndexOfName(const std::string& name) {
  constexpr std::string_view kPrefix = "GPIB";
  if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) return -1;
  const char* begin = name.data() + kPrefix.size();
  const char* end = name.data() + name.size();
  // Plain decimal: no sign, no leading zero.
  if (*begin < '0' || *begin > '9' || (*begin == '0' && end - begin > 1)) return -1;
  int index = -1;
  const auto [ptr, ec] = std::from_chars(begin, end, index);
  if (ec != std::errc{} || ptr != end) return -1;
  return index;
}

BoardRouter::BoardRouter(std::vector<std::unique_ptr<Driver>> boards)
    : boards_(std::move(boards)) {}

Driver* BoardRouter::board(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= boards_.size()) return nullptr;
  return boards_[static_cast<std::size_t>(index)].get();
}

const BoardRouter::Unit* BoardRouter::unit(int ud) const {
  const auto it = units_.find(ud);
  return it == units_.end() ? nullptr : &it->second;
}

int BoardRouter::took(const Driver& from) {
  status_ = from.ibsta();
  count_ = from.ibcnt();
  return status_;
}

int BoardRouter::fail() {
  status_ = kErr;
  count_ = 0;
  return status_;
}

int BoardRouter::adopt(int boardIndex, int inner) {
  for (const auto& [ud, u] : units_) {
    if (u.board == boardIndex && u.inner == inner) return ud;
  }
  int ud = 1;
  while (units_.count(ud) != 0) ++ud;
  units_[ud] = Unit{boardIndex, inner};
  return ud;
}

int BoardRouter::ibfind(const std::string& name) {
  const int index = BoardIndexOfName(name);
  Driver* d = board(index);
  if (d == nullptr) return (fail(), -1);
  const int inner = d->ibfind(name);
  if (HasError(took(*d)) || inner < 0) return -1;
  return adopt(index, inner);
}

int BoardRouter::ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) {
  Driver* d = board(boardIndex);
  if (d == nullptr) return (fail(), -1);
  const int inner = d->ibdev(boardIndex, pad, sad, tmo, eot, eos);
  if (HasError(took(*d)) || inner < 0) return -1;
  return adopt(boardIndex, inner);
}

int BoardRouter::ibconfig(int ud, int option, int value) {
  const Unit* u = unit(ud);
  if (u == nullptr) return fail();
  Driver& d = *board(u->board);
  d.ibconfig(u->inner, option, value);
  return took(d);
}

int BoardRouter::ibln(int ud, int pad, int sad, short* listen) {
  const Unit* u = unit(ud);
  if (u == nullptr) return fail();
  Driver& d = *board(u->board);
  d.ibln(u->inner, pad, sad, listen);
  return took(d);
}

int BoardRouter::ibonl(int ud, int v) {
  const Unit* u = unit(ud);
  if (u == nullptr) return fail();
  Driver& d = *board(u->board);
  d.ibonl(u->inner, v);
  // Offline, the descriptor is gone whatever the back end says: the link
  // forgets it too.
  if (v == 0) units_.erase(ud);
  return took(d);
}

int BoardRouter::ibwrt(int ud, const void* buffer, long count) {
  const Unit* u = unit(ud);
  if (u == nullptr) return fail();
  Driver& d = *board(u->board);
  d.ibwrt(u->inner, buffer, count);
  return took(d);
}

int BoardRouter::ibrd(int ud, void* buffer, long count) {
  const Unit* u = unit(ud);
  if (u == nullptr) return fail();
  Driver& d = *board(u->board);
  d.ibrd(u->inner, buffer, count);
  return took(d);
}

int BoardRouter::ibrsp(int ud, char* spr) {
  const Unit* u = unit(ud);
  if (u == nullptr) return fail();
  Driver& d = *board(u->board);
  d.ibrsp(u->inner, spr);
  return took(d);
}

int BoardRouter::ibclr(int ud) {
  const Unit* u = unit(ud);
  if (u == nullptr) return fail();
  Driver& d = *board(u->board);
  d.ibclr(u->inner);
  return took(d);
}

void BoardRouter::cancelPending() {
  for (const std::unique_ptr<Driver>& d : boards_) {
    if (d != nullptr) d->cancelPending();
  }
}

int BoardRouter::ibwait(int ud, int mask) {
  Driver* d = board(ud);
  if (d == nullptr) return fail();
  d->ibwait(ud, mask);
  return took(*d);
}

}  // namespace gpib
