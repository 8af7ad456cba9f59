#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "sim/clock.h"
#include "sim/device.h"

namespace sim {

// The two firmware families of "++" adapters and the differences the host
// must live with.
enum class AdapterFlavor {
  kPrologix,  // no ++fndl; a serial poll nobody answers ends with an empty line;
              // settings are saved to EEPROM on every change until "++savecfg 0"
  kAr488,     // ++fndl; a serial poll nobody answers ends silently; every
              // "++savecfg" writes the EEPROM; the board resets when the port opens
};

struct AdapterProfile {
  AdapterFlavor flavor = AdapterFlavor::kPrologix;
  int deviceAddress = 7;          // where the device sits on the adapter's bus
  Clock::Duration resetDelay{0};  // after the host connects, input is lost this long
  // The longest it waits for the device, whatever ++read_tmo_ms says (0: the
  // flavor's own limit).
  Clock::Duration readTimeoutCap{};
};

// The adapter's settings as the host has left them.
struct AdapterSettings {
  int mode = 1;       // 1 controller, 0 device
  int autoRead = 0;   // read after every data line
  int eoi = 1;        // EOI with the last byte written
  int eos = 0;        // terminator added to data: 0 CR LF, 1 CR, 2 LF, 3 none
  int eotEnable = 0;  // a marker after the byte that carried EOI on reads
  int eotChar = 0;
  long readTmoMs = 500;
  int addr = 0;
  int srqAuto = 0;  // AR488: report SRQ on its own
  int saveCfg = 1;  // Prologix: save every change to EEPROM
};

// What the adapter has done, counted (the counts do not grow any memory).
struct AdapterCounters {
  long commands = 0;      // "++" lines
  long srqQueries = 0;    // ++srq
  long serialPolls = 0;   // ++spoll
  long eepromWrites = 0;  // settings saved
};

// The "++" protocol over one device: takes the host's bytes, hands the device
// its data lines (ESC-unescaped), and answers as the adapter would. Plain
// C++: the transport (a pseudo-terminal, a TCP port) is someone else's.
class PlusAdapter {
 public:
  using Send = std::function<void(const std::string& bytes)>;

  PlusAdapter(Clock& clock, Device& device, AdapterProfile profile);

  // A host has opened the port (or connected): the board starts afresh.
  void connect();
  // Bytes from the host; `send` takes what the adapter sends back.
  void input(std::string_view bytes, const Send& send);

  // Replies and data come out garbled while set.
  void setGarbled(bool garbled) { garbled_ = garbled; }

  const AdapterSettings& settings() const { return settings_; }
  const AdapterCounters& counters() const { return counters_; }
  // Keeps the last `limit` lines the host sent (data lines as "data:" and their
  // unescaped bytes); 0 keeps none. Kept lines are cleared.
  void keepLines(std::size_t limit);
  const std::deque<std::string>& keptLines() const { return kept_; }

  static std::string VersionLine(AdapterFlavor flavor);

 private:
  void endLine(const Send& send);
  void command(std::string_view name, std::string_view args, const Send& send);
  void reply(const std::string& text, const Send& send);
  void readDevice(bool untilEoi, const Send& send);
  void changed();  // a setting changed
  long flavorMaxReadMs() const;
  long maxReadMs() const;

  Clock& clock_;
  Device& device_;
  AdapterProfile profile_;
  AdapterSettings settings_;
  AdapterCounters counters_;
  Clock::Duration deafUntil_{};
  std::string line_;
  std::size_t plusAtStart_ = 0;  // unescaped "+" bytes that began the line
  bool escaped_ = false;
  bool overlong_ = false;
  bool garbled_ = false;
  std::size_t keepLimit_ = 0;
  std::deque<std::string> kept_;
};

}  // namespace sim
