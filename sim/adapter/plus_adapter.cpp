#include "sim/adapter/plus_adapter.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "gpib/bounded_integer.h"
#include "gpib/constants.h"

namespace sim {
namespace {

constexpr char kEsc = 0x1B;
constexpr std::size_t kMaxLine = 1024;  // longer lines are dropped whole
constexpr long kPrologixMaxReadMs = 3000;
constexpr long kAr488MaxReadMs = 32000;

// A whole number from `low` to `high`, or -1.
long number(std::string_view text, long low, long high) {
  return gpib::ReadBoundedInteger(text, low, high).value_or(-1);
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string garble(std::string bytes) {
  for (char& c : bytes) {
    if (c != '\n' && c != '\r') c = static_cast<char>(c ^ 0x5A);
  }
  return bytes;
}

// AR488 releases and their dates, as their version lines give them.
constexpr std::pair<int, const char*> kAr488Releases[] = {
    {4914, "02/03/2021"}, {5109, "20/06/2022"}, {5129, "18/03/2024"},
    {5217, "07/03/2025"}, {5304, "13/04/2025"}};

AdapterSettings defaults(AdapterFamily family) {
  AdapterSettings s;
  // Out of the box a Prologix reads after every write; the host must turn
  // that off.
  s.autoRead = family == AdapterFamily::kPrologix ? 1 : 0;
  return s;
}

}  // namespace

PlusAdapter::PlusAdapter(timing::Clock& clock, Device& device, AdapterProfile profile)
    : clock_(clock),
      device_(device),
      profile_(profile),
      settings_(defaults(profile.family)),
      versionString_(profile.versionString) {}

std::string PlusAdapter::VersionLine(const AdapterProfile& profile) {
  if (profile.family == AdapterFamily::kPrologix) {
    return profile.ethernet ? "Prologix GPIB-ETHERNET Controller version 01.06.06.00"
                            : "Prologix GPIB-USB Controller version 6.107";
  }
  const int v = profile.ar488Version;
  const auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
  const char* date = "01/01/2025";
  for (const auto& [version, released] : kAr488Releases) {
    if (version == v) date = released;
  }
  return "AR488 GPIB controller, ver. " + std::to_string(v / 10000) + "." + two(v / 100 % 100) +
         "." + two(v % 100) + ", " + date;
}

bool ApplyFirmwareName(std::string_view name, AdapterProfile& profile) {
  if (name == "prologix-usb" || name == "prologix-ethernet") {
    profile.family = AdapterFamily::kPrologix;
    profile.ethernet = name == "prologix-ethernet";
    return true;
  }
  int version = name == "current" ? kAr488Current : 0;
  // An AR488 version: 0.MM.PP.
  if (version == 0 && name.size() == 7 && name.substr(0, 2) == "0." && name[4] == '.') {
    const long minor = number(name.substr(2, 2), 0, 99);
    const long patch = number(name.substr(5, 2), 0, 99);
    if (minor >= 49 && patch >= 0) version = static_cast<int>(minor * 100 + patch);
  }
  if (version == 0) return false;
  profile.family = AdapterFamily::kAr488;
  profile.ar488Version = version;
  return true;
}

const char* FirmwareNames() {
  return "0.49.14, 0.51.09, 0.51.29, 0.53.04 (any AR488 0.MM.PP from 0.49), current, "
         "prologix-usb, prologix-ethernet";
}

void PlusAdapter::connect() {
  line_.clear();
  plusAtStart_ = 0;
  escaped_ = false;
  overlong_ = false;
  if (profile_.family == AdapterFamily::kAr488) settings_ = defaults(profile_.family);
  deafUntil_ = clock_.now() + profile_.resetDelay;
}

void PlusAdapter::keepLines(std::size_t limit) {
  keepLimit_ = limit;
  kept_.clear();
}

long PlusAdapter::familyMaxReadMs() const {
  return profile_.family == AdapterFamily::kAr488 ? kAr488MaxReadMs : kPrologixMaxReadMs;
}

long PlusAdapter::maxReadMs() const {
  const auto given =
      std::chrono::duration_cast<std::chrono::milliseconds>(profile_.readTimeoutCap).count();
  return given > 0 ? std::min(static_cast<long>(given), familyMaxReadMs()) : familyMaxReadMs();
}

void PlusAdapter::input(std::string_view bytes, const Send& send) {
  // A board that is still starting loses what it is sent.
  if (clock_.now() < deafUntil_) return;
  for (const char c : bytes) {
    if (!escaped_ && c == kEsc) {
      escaped_ = true;
      continue;
    }
    if (!escaped_ && (c == '\r' || c == '\n')) {
      endLine(send);
      continue;
    }
    if (!escaped_ && c == '+' && plusAtStart_ == line_.size() && plusAtStart_ < 2) ++plusAtStart_;
    escaped_ = false;
    if (line_.size() >= kMaxLine) {
      overlong_ = true;
    } else {
      line_ += c;
    }
  }
}

void PlusAdapter::endLine(const Send& send) {
  std::string line;
  line.swap(line_);
  const bool isCommand = plusAtStart_ >= 2;
  plusAtStart_ = 0;
  if (overlong_) {
    overlong_ = false;
    return;
  }
  if (line.empty()) return;  // the LF of a CR LF, or an empty line
  if (keepLimit_ > 0) {
    kept_.push_back(isCommand ? line : "data:" + line);
    while (kept_.size() > keepLimit_) kept_.pop_front();
  }
  if (isCommand) {
    ++counters_.commands;
    const std::string_view rest = std::string_view(line).substr(2);
    const std::size_t blank = rest.find(' ');
    command(rest.substr(0, blank),
            blank == std::string_view::npos ? std::string_view() : trimmed(rest.substr(blank)),
            send);
    return;
  }
  // Data for the device, with the terminator the adapter is told to add.
  static constexpr const char* kTerminators[] = {"\r\n", "\r", "\n", ""};
  if (settings_.mode != 1 || settings_.addr != profile_.deviceAddress || !device_.listening()) {
    return;
  }
  device_.receive(line + kTerminators[settings_.eos]);
  if (settings_.autoRead != 0) readDevice(true, send);
}

void PlusAdapter::reply(const std::string& text, const Send& send) {
  send(garbled_ ? garble(text + "\r\n") : text + "\r\n");
}

void PlusAdapter::changed() {
  if (profile_.family == AdapterFamily::kPrologix && settings_.saveCfg != 0) {
    ++counters_.eepromWrites;
  }
}

void PlusAdapter::readDevice(bool untilEoi, const Send& send) {
  std::string& out = device_.output();
  if (out.empty()) {
    // Nothing to say: the adapter waits out its time limit and sends nothing.
    clock_.sleepFor(std::chrono::milliseconds(settings_.readTmoMs));
    return;
  }
  std::size_t take = out.size();
  if (!untilEoi) {
    const std::size_t lf = out.find('\n');
    if (lf != std::string::npos) take = lf + 1;
  }
  std::string bytes = out.substr(0, take);
  out.erase(0, take);
  const bool eoi = out.empty() && device_.outputEndsWithEoi();
  if (garbled_) bytes = garble(bytes);
  if (eoi && settings_.eotEnable != 0) bytes += static_cast<char>(settings_.eotChar);
  send(bytes);
  if (!eoi && untilEoi) clock_.sleepFor(std::chrono::milliseconds(settings_.readTmoMs));
}

void PlusAdapter::command(std::string_view name, std::string_view args, const Send& send) {
  const bool ar488 = profile_.family == AdapterFamily::kAr488;
  // Settings that take a number, or report it when given none.
  struct Setting {
    const char* name;
    int AdapterSettings::*field;
    long low;
    long high;
    bool ar488Only;
  };
  const Setting kSettings[] = {
      {"mode", &AdapterSettings::mode, 0, 1, false},
      {"auto", &AdapterSettings::autoRead, 0, ar488 ? 3 : 1, false},
      {"eoi", &AdapterSettings::eoi, 0, 1, false},
      {"eos", &AdapterSettings::eos, 0, 3, false},
      {"eot_enable", &AdapterSettings::eotEnable, 0, 1, false},
      {"eot_char", &AdapterSettings::eotChar, 0, 255, false},
      {"addr", &AdapterSettings::addr, 0, gpib::kMaxAddress, false},
      {"srqauto", &AdapterSettings::srqAuto, 0, 1, true},
  };
  // AR488 will not address the controller's own address (0).
  if (ar488 && name == "addr" && !args.empty() && number(args, 0, gpib::kMaxAddress) == 0) {
    reply("Invalid parameter", send);
    return;
  }
  for (const Setting& s : kSettings) {
    if (name != s.name || (s.ar488Only && !ar488)) continue;
    if (args.empty()) {
      reply(std::to_string(settings_.*(s.field)), send);
    } else if (const long v = number(args, s.low, s.high); v >= 0) {
      settings_.*(s.field) = static_cast<int>(v);
      changed();
    }
    return;
  }
  if (name == "ver") {
    // AR488 prints its own line for "++ver real"; Prologix ignores arguments.
    const bool real = args.substr(0, 4) == "real";
    reply(ar488 && !real && !versionString_.empty() ? versionString_ : VersionLine(profile_),
          send);
  } else if (name == "id" && ar488) {
    if (args.substr(0, 7) == "verstr ") versionString_ = std::string(trimmed(args.substr(7)));
  } else if (name == "read_tmo_ms") {
    if (args.empty()) {
      reply(std::to_string(settings_.readTmoMs), send);
    } else if (const long v = number(args, 1, familyMaxReadMs()); v >= 0) {
      // A simulated board may be set to wait less than it is told (fast tests).
      settings_.readTmoMs = std::min(v, maxReadMs());
      changed();
    }
  } else if (name == "savecfg") {
    if (ar488) {
      ++counters_.eepromWrites;  // whatever the argument
    } else if (args.empty()) {
      reply(std::to_string(settings_.saveCfg), send);
    } else if (const long v = number(args, 0, 1); v >= 0) {
      settings_.saveCfg = static_cast<int>(v);
    }
  } else if (settings_.mode != 1) {
    return;  // the rest are controller commands
  } else if (name == "read") {
    if (readsToLose_ > 0) {
      --readsToLose_;  // the line never arrived: the device keeps its reply
      return;
    }
    readDevice(args == "eoi", send);
  } else if (name == "srq") {
    ++counters_.srqQueries;
    reply(device_.requestingService() ? "1" : "0", send);
  } else if (name == "spoll") {
    ++counters_.serialPolls;
    // AR488 up to 0.51.13 gives no answer to a poll that names its address.
    if (ar488 && !args.empty() && profile_.ar488Version <= kAr488LastPlainSpollOnly) return;
    const long pad = args.empty() ? settings_.addr
                                  : number(args.substr(0, args.find(' ')), 0, gpib::kMaxAddress);
    if (ar488 && pad == 0) {
      reply("Invalid parameter", send);
      return;
    }
    if (pad == profile_.deviceAddress && device_.listening()) {
      reply(std::to_string(device_.serialPoll()), send);
      return;
    }
    // Nobody answers: both families wait out their limit and say nothing.
    clock_.sleepFor(std::chrono::milliseconds(settings_.readTmoMs));
  } else if (name == "fndl" && ar488 && profile_.ar488Version >= kAr488WithFndl) {
    const long pad = number(args, 0, gpib::kMaxAddress);
    if (!device_.listening()) {
      // Nobody on the bus takes the address.
      reply("Transmit failed!", send);
      reply("", send);
      return;
    }
    const bool there = args == "all" || (pad >= 0 && pad == profile_.deviceAddress);
    reply(there ? std::to_string(profile_.deviceAddress) : std::string(), send);
  } else if (name == "clr") {
    // Selected device clear, to the device at the adapter's address.
    if (settings_.addr == profile_.deviceAddress && device_.listening()) device_.clear();
  } else if (name == "ifc" || name == "loc" || name == "llo" || name == "trg") {
    // Bus lines only; nothing the device model keeps.
  } else if (ar488) {
    reply("Unrecognized command", send);
  }
}

}  // namespace sim
