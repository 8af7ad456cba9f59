#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "timing/clock.h"
#include "sim/device.h"

namespace sim {

// The two firmware families of "++" adapters and the differences the host
// must live with.
enum class AdapterFamily {
  kPrologix,  // no ++fndl; silent on unknown commands and on a serial poll that
              // nobody answers; settings are saved to EEPROM on every change
              // until "++savecfg 0"
  kAr488,     // "Unrecognized command"; silent on a serial poll nobody answers;
              // every "++savecfg" writes the EEPROM; the board resets when the
              // port opens
};

// AR488 firmware versions as one number: 0.51.29 is 5129.
inline constexpr int kAr488WithFndl = 5215;          // the first with ++fndl
inline constexpr int kAr488LastPlainSpollOnly = 5113;  // "++spoll N" unanswered up to here
inline constexpr int kAr488Current = 5304;

struct AdapterProfile {
  AdapterFamily family = AdapterFamily::kPrologix;
  int ar488Version = kAr488Current;  // AR488: what the board runs
  bool ethernet = false;             // Prologix: the GPIB-ETHERNET model
  // What "++ver" prints in place of the firmware's own line (AR488's
  // "++id verstr"); empty: the firmware's own. "++ver real" prints the own.
  std::string versionString;
  int deviceAddress = 7;          // where the device sits on the adapter's bus
  timing::Clock::Duration resetDelay{0};  // after the host connects, input is lost this long
  // The longest it waits for the device, whatever ++read_tmo_ms says (0: the
  // family's own limit).
  timing::Clock::Duration readTimeoutCap{};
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
// Sets `profile` up as the firmware `name` names: an AR488 version
// ("0.49.14", "0.51.09", "0.51.29", "0.53.04", "current"), "prologix-usb" or
// "prologix-ethernet". False when the name is none of these.
bool ApplyFirmwareName(std::string_view name, AdapterProfile& profile);
// The names ApplyFirmwareName knows, for a usage line.
const char* FirmwareNames();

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

  PlusAdapter(timing::Clock& clock, Device& device, AdapterProfile profile);

  // A host has opened the port (or connected): the board starts afresh.
  void connect();
  // Bytes from the host; `send` takes what the adapter sends back.
  void input(std::string_view bytes, const Send& send);

  // Replies and data come out garbled while set.
  void setGarbled(bool garbled) { garbled_ = garbled; }
  // The next `count` "++read" lines are lost on their way (as on a line that
  // drops bytes): the adapter does not read, and the device keeps its reply.
  void loseReads(int count) { readsToLose_ = count; }

  const AdapterSettings& settings() const { return settings_; }
  const AdapterCounters& counters() const { return counters_; }
  // Keeps the last `limit` lines the host sent (data lines as "data:" and their
  // unescaped bytes); 0 keeps none. Kept lines are cleared.
  void keepLines(std::size_t limit);
  const std::deque<std::string>& keptLines() const { return kept_; }

  // The firmware's own "++ver" line.
  static std::string VersionLine(const AdapterProfile& profile);

 private:
  void endLine(const Send& send);
  void command(std::string_view name, std::string_view args, const Send& send);
  void reply(const std::string& text, const Send& send);
  void readDevice(bool untilEoi, const Send& send);
  void changed();  // a setting changed
  long familyMaxReadMs() const;
  long maxReadMs() const;

  timing::Clock& clock_;
  Device& device_;
  AdapterProfile profile_;
  AdapterSettings settings_;
  AdapterCounters counters_;
  timing::Clock::Duration deafUntil_{};
  std::string line_;
  std::size_t plusAtStart_ = 0;  // unescaped "+" bytes that began the line
  bool escaped_ = false;
  bool overlong_ = false;
  bool garbled_ = false;
  int readsToLose_ = 0;
  std::size_t keepLimit_ = 0;
  std::deque<std::string> kept_;
  std::string versionString_;  // as "++id verstr" left it
};

}  // namespace sim
