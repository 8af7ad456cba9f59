#include "epics/motor_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "ca/text_file.h"
#include "controller/entry_ranges.h"
#include "gpib/bounded_integer.h"
#include "gpib/constants.h"
#include "service/motor_units.h"
#include "station/bus_reading.h"

namespace epics {
namespace {

namespace range = controller::entry_range;

// The longest record name EPICS takes.
constexpr std::size_t kLongestName = 60;
constexpr std::size_t kLongestEgu = 8;
constexpr std::size_t kLongestDesc = 40;
constexpr int kMostPrecision = 15;

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The characters of a record name, as EPICS allows them.
bool nameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         std::strchr("_-+:[]<>;", c) != nullptr;
}

std::string nameFault(std::string_view name) {
  if (name.empty()) return "a section needs a name: the record name";
  if (name.size() > kLongestName) {
    return "record name '" + std::string(name) + "' is longer than " +
           std::to_string(kLongestName) + " characters";
  }
  for (const char c : name) {
    if (!nameCharacter(c)) {
      return "record name '" + std::string(name) + "' has the character '" + std::string(1, c) +
             "': a record name takes letters, digits and _ - + : [ ] < > ;";
    }
  }
  return {};
}

std::optional<double> real(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

constexpr gpib::IntegerForm kValueForm{gpib::IntegerForm::Blanks::kNone, true};

struct Entry {
  std::string value;
  int line = 0;
};

struct Section {
  std::string name;
  int line = 0;
  std::map<std::string, Entry> entries;
  bool broken = false;
};

class Reader {
 public:
  explicit Reader(std::string fileName) : file_(std::move(fileName)) {}

  MotorFileReading read(std::string_view text) {
    for (int line = 1;; ++line) {
      const auto end = text.find('\n');
      const std::string_view content = trimmed(text.substr(0, std::min(end, text.find('#'))));
      if (!content.empty()) readLine(content, line);
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
    endSection();
    MotorFileReading reading;
    std::stable_sort(faults_.begin(), faults_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [faultLine, why] : faults_) {
      reading.errors.push_back(file_ + ":" + std::to_string(faultLine) + ": " + why);
    }
    if (reading.errors.empty()) reading.motors = std::move(motors_);
    return reading;
  }

 private:
  void fault(int line, std::string why) { faults_.emplace_back(line, std::move(why)); }

  void readLine(std::string_view content, int line) {
    if (content.front() == '[') {
      endSection();
      if (content.back() != ']') {
        fault(line, "a section's header is [NAME]");
        // Its keys are taken in without a word: the header was the fault.
        section_ = Section{{}, line, {}, true};
        return;
      }
      const std::string name(trimmed(content.substr(1, content.size() - 2)));
      if (const std::string why = nameFault(name); !why.empty()) fault(line, why);
      const auto [at, added] = sectionLines_.emplace(name, line);
      if (!added) {
        fault(line, "[" + name + "] again (first on line " + std::to_string(at->second) + ")");
      }
      section_ = Section{name, line, {}, false};
      return;
    }
    const auto equals = content.find('=');
    if (equals == std::string_view::npos) {
      fault(line, "'" + std::string(content) + "' is neither [NAME] nor KEY = VALUE");
      return;
    }
    const std::string key(trimmed(content.substr(0, equals)));
    if (!section_) {
      fault(line, "'" + key + "' outside any section: a [NAME] comes first");
      return;
    }
    const auto [at, added] =
        section_->entries.emplace(key, Entry{std::string(trimmed(content.substr(equals + 1))), line});
    if (!added) {
      fault(line, key + " again in [" + section_->name + "] (first on line " +
                      std::to_string(at->second.line) + ")");
    }
  }

  // Each key read into `motor`; a fault on its line.
  void endSection() {
    if (!section_) return;
    Section section = std::move(*section_);
    section_.reset();
    if (section.broken) return;
    MotorConfig motor;
    motor.name = section.name;
    motor.line = section.line;
    bool sound = true;
    const auto refuse = [&](const Entry& entry, const std::string& why) {
      fault(entry.line, why);
      sound = false;
    };
    const auto whole = [&](const char* key, const Entry& entry, long low, long high, int& out) {
      const std::optional<long> value = gpib::ReadBoundedInteger(
          entry.value, std::numeric_limits<long>::min(), std::numeric_limits<long>::max(),
          kValueForm);
      if (!value) return refuse(entry, std::string(key) + " '" + entry.value + "' is not a whole number");
      if (*value < low || *value > high) {
        return refuse(entry, std::string(key) + " " + std::to_string(*value) + " is outside " +
                                 std::to_string(low) + " to " + std::to_string(high));
      }
      out = static_cast<int>(*value);
    };
    const auto number = [&](const char* key, const Entry& entry, std::optional<double>& out) {
      out = real(entry.value);
      if (!out) refuse(entry, std::string(key) + " '" + entry.value + "' is not a finite number");
    };
    const auto text = [&](const char* key, const Entry& entry, std::size_t longest,
                          std::string& out) {
      if (entry.value.size() > longest) {
        return refuse(entry, std::string(key) + " '" + entry.value + "' is longer than " +
                                 std::to_string(longest) + " characters");
      }
      for (const char c : entry.value) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          return refuse(entry, std::string(key) + " holds a control character");
        }
      }
      out = entry.value;
    };
    std::optional<double> mres;
    const std::map<std::string, std::function<void(const Entry&)>> keys = {
        {"bus", [&](const Entry& e) { sound = readBus(e, motor) && sound; }},
        {"board", [&](const Entry& e) { whole("board", e, 0, gpib::kBoardCount - 1, motor.board); }},
        {"address", [&](const Entry& e) { whole("address", e, 0, gpib::kMaxAddress, motor.address); }},
        {"axis", [&](const Entry& e) { whole("axis", e, 1, 4, motor.axis); }},
        {"homf", [&](const Entry& e) { whole("homf", e, 1, 4, motor.homf); }},
        {"homr", [&](const Entry& e) { whole("homr", e, 1, 4, motor.homr); }},
        {"prec", [&](const Entry& e) { whole("prec", e, 0, kMostPrecision, motor.prec); }},
        {"mres", [&](const Entry& e) { number("mres", e, mres); }},
        {"velo", [&](const Entry& e) { number("velo", e, motor.velo); }},
        {"vbas", [&](const Entry& e) { number("vbas", e, motor.vbas); }},
        {"accl", [&](const Entry& e) { number("accl", e, motor.accl); }},
        {"jvel", [&](const Entry& e) { number("jvel", e, motor.jvel); }},
        {"hlm", [&](const Entry& e) { number("hlm", e, motor.hlm); }},
        {"llm", [&](const Entry& e) { number("llm", e, motor.llm); }},
        {"egu", [&](const Entry& e) { text("egu", e, kLongestEgu, motor.egu); }},
        {"desc", [&](const Entry& e) { text("desc", e, kLongestDesc, motor.desc); }},
    };
    for (const auto& [key, entry] : section.entries) {
      const auto known = keys.find(key);
      if (known == keys.end()) {
        refuse(entry, "unknown key '" + key + "' (the keys: address accl axis board bus desc " +
                          "egu hlm homf homr jvel llm mres prec vbas velo)");
        continue;
      }
      known->second(entry);
    }
    if (!section.entries.contains("bus")) {
      fault(section.line, "[" + section.name + "] names no bus: simulate, driver, driver:PATH " +
                              "or a bus URL");
      sound = false;
    }
    if (mres) {
      // The controller counts pulses; one is MRES user units.
      const double magnitude = std::abs(*mres);
      if (!(magnitude >= 1 / service::kMostStepPerUnit &&
            magnitude <= 1 / service::kLeastStepPerUnit)) {
        refuse(section.entries.at("mres"),
               "mres " + service::Readable(*mres) + " is outside ±" +
                   service::Readable(1 / service::kMostStepPerUnit) + " to ±" +
                   service::Readable(1 / service::kLeastStepPerUnit));
        mres.reset();
      } else {
        motor.mres = *mres;
      }
    }
    if (sound) checkMotion(section, motor, sound);
    if (motor.llm && motor.hlm && *motor.llm > *motor.hlm) {
      refuse(section.entries.at("llm"), "llm " + service::Readable(*motor.llm) +
                                            " is above hlm " + service::Readable(*motor.hlm));
    }
    if (!sound) return;
    const auto axis = std::make_tuple(motor.bus, motor.board, motor.address, motor.axis);
    const auto [at, added] = axes_.emplace(axis, section.name);
    if (!added) {
      fault(section.line, "[" + section.name + "] drives the axis of [" + at->second +
                              "] (bus " + motor.bus + ", board " + std::to_string(motor.board) +
                              ", address " + std::to_string(motor.address) + ", axis " +
                              std::to_string(motor.axis) + ")");
      return;
    }
    motors_.push_back(std::move(motor));
  }

  // The speeds and the ramp as the controller will be sent them.
  void checkMotion(const Section& section, const MotorConfig& motor, bool& sound) {
    const service::MotorUnits units{1 / motor.mres, 1, 0.0};
    const auto rate = [&](const char* key, const std::optional<double>& speed,
                          range::Range pulses) {
      if (!speed) return;
      const std::optional<std::int32_t> perSecond = units.pulseRate(*speed);
      if (*speed < 0 || !perSecond || !pulses.contains(*perSecond)) {
        fault(section.entries.at(key).line,
              std::string(key) + " " + service::Readable(*speed) + " is outside " +
                  service::Readable(units.unitRate(pulses.low)) + " to " +
                  service::Readable(units.unitRate(pulses.high)) + " (" +
                  std::to_string(pulses.low) + " to " + std::to_string(pulses.high) +
                  " pulses per second at mres " + service::Readable(motor.mres) + ")");
        sound = false;
      }
    };
    rate("velo", motor.velo, range::kDrivingSpeed);
    rate("jvel", motor.jvel, range::kDrivingSpeed);
    rate("vbas", motor.vbas, range::kInitialSpeed);
    if (motor.accl) {
      const std::optional<std::int32_t> ramp = service::RampMs(*motor.accl, *motor.accl);
      if (!ramp || !range::kMoveRate.contains(*ramp)) {
        fault(section.entries.at("accl").line,
              "accl " + service::Readable(*motor.accl) + " is outside 0 to " +
                  service::Readable(range::kMoveRate.high / 1000.0) + " seconds");
        sound = false;
      }
    }
  }

  // A bus text, which the operator chose by writing it here: a driver
  // library it names is allowed.
  bool readBus(const Entry& entry, MotorConfig& motor) {
    station::BusRules rules;
    constexpr std::string_view kDriverPath = "driver:";
    if (entry.value.starts_with(kDriverPath)) {
      const std::string path = entry.value.substr(kDriverPath.size());
      // A bare name or a relative path would be found by a search that
      // others may steer (the library path, the working folder).
      if (!path.empty() && !path.starts_with("/")) {
        fault(entry.line, "bus '" + entry.value + "' is not a whole path: driver:/PATH/OF/LIBRARY");
        return false;
      }
      rules.allowedDrivers.push_back(path);
    }
    const station::BusReading reading = station::ReadBus(entry.value, rules);
    if (!reading.choice) {
      fault(entry.line, reading.refusal ? reading.refusal->description : "bad bus");
      return false;
    }
    motor.bus = entry.value;
    motor.busChoice = *reading.choice;
    return true;
  }

  std::string file_;
  std::vector<std::pair<int, std::string>> faults_;
  std::optional<Section> section_;
  std::map<std::string, int> sectionLines_;
  std::map<std::tuple<std::string, int, int, int>, std::string> axes_;
  std::vector<MotorConfig> motors_;
};

}  // namespace

MotorFileReading ReadMotorText(std::string_view text, const std::string& fileName) {
  return Reader(fileName).read(text);
}

MotorFileReading ReadMotorFile(const std::string& path) {
  std::string contents, why;
  if (!ca::ReadTextFile(path, contents, why)) {
    MotorFileReading reading;
    reading.errors.push_back(path + ": cannot be read: " + why);
    return reading;
  }
  return ReadMotorText(contents, path);
}

}  // namespace epics
