// A Channel Access server of a few test channels, for the end-to-end tests
// through the reference client:
//   ca_test_server [--allow USER] [--notify-delay SECONDS]
// Channels (prefix TEST:): one of each native type (string, short, float,
// enum, char, long, double) with metadata, all writable; "readonly" (a
// double no one writes); "refuse" (a long whose every write is refused);
// "slow" (a double whose write with completion ends after the delay, from
// another thread); "units" (a string: a write becomes the double's units and
// posts a property change on it). A write to a number posts value and log;
// a double beyond its alarm limits goes MAJOR (HIHI) and posts the alarm.
// With --allow only USER may write. Settings come from the EPICS_*
// environment. Prints "listening on PORT" once it serves, "closed circuit N
// USER@HOST" for each circuit that closes, the server's log lines, and ends
// at SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "ca/server.h"

namespace {

using namespace std::chrono_literals;

// 2020-01-01 00:00:00.5 UTC: the stamp of every value until it is written.
const auto kFirstStamp =
    std::chrono::system_clock::time_point(std::chrono::seconds(1577836800)) + 500ms;

std::mutex printMutex;
void say(const std::string& text) {
  std::lock_guard lock(printMutex);
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

class TestChannel : public ca::Channel {
 public:
  TestChannel(ca::FieldType type, ca::Scalar value, ca::Metadata metadata)
      : type_(type), metadata_(std::move(metadata)) {
    reading_.value = std::move(value);
    reading_.stamp = kFirstStamp;
  }
  ca::FieldType nativeType() const override { return type_; }
  ca::Reading read() const override {
    std::lock_guard lock(mutex_);
    return reading_;
  }
  ca::Metadata metadata() const override {
    std::lock_guard lock(mutex_);
    return metadata_;
  }
  bool writable() const override { return writable_; }
  std::string className() const override { return "test"; }
  ca::WriteStatus write(const ca::Client&, const ca::Scalar& value, ca::Completion done) override {
    if (refuse_) {
      return ca::WriteStatus::kFailed;
    }
    std::uint16_t mask = ca::kValueMask | ca::kLogMask;
    {
      std::lock_guard lock(mutex_);
      reading_.value = value;
      reading_.stamp = std::chrono::system_clock::now();
      if (const auto* number = std::get_if<double>(&value); number && metadata_.alarmHigh > 0) {
        const bool high = *number > metadata_.alarmHigh;
        const auto severity = high ? ca::Severity::kMajor : ca::Severity::kNone;
        if (severity != reading_.severity) {
          mask |= ca::kAlarmMask;
        }
        reading_.severity = severity;
        reading_.condition = high ? ca::Condition::kHiHi : ca::Condition::kNone;
      }
    }
    if (onWrite) {
      onWrite(value);
    }
    post(mask);
    if (done) {
      if (delay_ > 0) {
        std::thread([done, delay = delay_] {
          std::this_thread::sleep_for(std::chrono::duration<double>(delay));
          done(ca::WriteStatus::kDone);
        }).detach();
      } else {
        done(ca::WriteStatus::kDone);
      }
    }
    return ca::WriteStatus::kDone;
  }
  void setUnits(const std::string& units) {
    std::lock_guard lock(mutex_);
    metadata_.units = units;
  }

  bool writable_ = true;
  bool refuse_ = false;
  double delay_ = 0;
  std::function<void(const ca::Scalar&)> onWrite;
  std::function<void(std::uint16_t)> post;

 private:
  ca::FieldType type_;
  mutable std::mutex mutex_;
  ca::Reading reading_;
  ca::Metadata metadata_;
};

class TestProvider : public ca::Provider {
 public:
  std::shared_ptr<ca::Channel> find(std::string_view name) override {
    const auto found = channels.find(std::string(name));
    return found == channels.end() ? nullptr : found->second;
  }
  void circuitClosed(const ca::Client& client) override {
    say("closed circuit " + std::to_string(client.circuit) + " " + client.user + "@" +
        client.host);
  }
  std::map<std::string, std::shared_ptr<TestChannel>> channels;
};

// Display, alarm, warning and control limits: 100, 90, 80 and 50 either side of zero.
ca::Metadata numberMetadata(const std::string& units, std::int16_t precision) {
  return {.units = units, .precision = precision, .displayLow = -100, .displayHigh = 100,
          .alarmLow = -90, .alarmHigh = 90, .warningLow = -80, .warningHigh = 80,
          .controlLow = -50, .controlHigh = 50, .enumStrings = {}};
}

volatile std::sig_atomic_t stopSignal = 0;
void onSignal(int) { stopSignal = 1; }

}  // namespace

int main(int argc, char** argv) {
  std::string allowed;
  bool restricted = false;
  double delay = 0.5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--allow" && i + 1 < argc) {
      allowed = argv[++i];
      restricted = true;
    } else if (arg == "--notify-delay" && i + 1 < argc) {
      delay = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: ca_test_server [--allow USER] [--notify-delay SECONDS]\n");
      return 2;
    }
  }
  std::string why;
  auto options = ca::serverOptionsFromEnvironment(&why);
  if (!options) {
    std::fprintf(stderr, "ca_test_server: %s\n", why.c_str());
    return 2;
  }
  if (restricted) {
    options->mayWrite = [allowed](const ca::Client& client) { return client.user == allowed; };
  }
  options->log = [](const std::string& text) { say("log: " + text); };

  TestProvider provider;
  auto add = [&](const std::string& name, ca::FieldType type, ca::Scalar value,
                 ca::Metadata metadata) {
    auto channel = std::make_shared<TestChannel>(type, std::move(value), std::move(metadata));
    provider.channels["TEST:" + name] = channel;
    return channel;
  };
  add("string", ca::FieldType::kString, std::string("hello"), {});
  add("short", ca::FieldType::kShort, std::int32_t{-7}, numberMetadata("cnt", 0));
  add("float", ca::FieldType::kFloat, 1.5, numberMetadata("V", 2));
  ca::Metadata states;
  states.enumStrings = {"Off", "On", "Auto"};
  add("enum", ca::FieldType::kEnum, std::int32_t{1}, states);
  add("char", ca::FieldType::kChar, std::int32_t{65}, numberMetadata("B", 0));
  add("long", ca::FieldType::kLong, std::int32_t{123456}, numberMetadata("steps", 0));
  auto number = add("double", ca::FieldType::kDouble, 3.14159, numberMetadata("mm", 3));
  add("readonly", ca::FieldType::kDouble, 2.5, numberMetadata("mm", 1))->writable_ = false;
  add("refuse", ca::FieldType::kLong, std::int32_t{0}, {})->refuse_ = true;
  add("slow", ca::FieldType::kDouble, 0.0, numberMetadata("s", 2))->delay_ = delay;
  auto units = add("units", ca::FieldType::kString, std::string("mm"), {});

  ca::Server server(provider, *options);
  for (auto& [name, channel] : provider.channels) {
    channel->post = [&server, channel = std::weak_ptr<TestChannel>(channel)](std::uint16_t mask) {
      if (auto held = channel.lock()) {
        server.post(held, mask);
      }
    };
  }
  units->onWrite = [&server, number](const ca::Scalar& value) {
    number->setUnits(std::get<std::string>(value));
    server.post(number, ca::kPropertyMask);
  };

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  if (!server.start(&why)) {
    std::fprintf(stderr, "ca_test_server: %s\n", why.c_str());
    return 1;
  }
  say("listening on " + std::to_string(server.tcpPort()));
  while (stopSignal == 0) {
    std::this_thread::sleep_for(20ms);
  }
  server.stop();
  say("stopped");
  return 0;
}
