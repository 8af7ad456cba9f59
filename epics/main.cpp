// t55t65-ca: the stage service's axes as EPICS motor records over Channel
// Access, one record per section of the motor file.

#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "bus/trace_file.h"
#include "ca/access_file.h"
#include "ca/server.h"
#include "epics/command_line.h"
#include "epics/motor_file.h"
#include "epics/motor_record.h"
#include "station/service_registry.h"

namespace {

constexpr const char* kProgram = "t55t65-ca";

// A line, whole: the buses' threads write theirs too.
void writeLine(std::ostream& out, const std::string& line) {
  static std::mutex lock;
  const std::lock_guard<std::mutex> guard(lock);
  out << line + "\n" << std::flush;
}

void say(std::ostream& out, const std::string& line) {
  writeLine(out, std::string(kProgram) + ": " + line);
}

// The signals that end the server: SIGINT, SIGTERM, and SIGHUP unless it was
// ignored when the program started (as nohup leaves it). Blocked in every
// thread (the ones started later inherit the mask) and taken by sigwait on
// the main thread, which then ends the server in order.
class EndSignals {
 public:
  EndSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    struct sigaction hangUp {};
    if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) {
      sigaddset(&set_, SIGHUP);
    }
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  // The signal that came.
  int wait() const {
    int received = 0;
    while (sigwait(&set_, &received) != 0) {
    }
    return received;
  }

 private:
  sigset_t set_;
};

// The bus notices of every controller, for the log.
void notice(const std::string& line) { say(std::cerr, line); }

int serve(const epics::CommandLine& line) {
  const EndSignals endSignals;

  std::string why;
  const std::optional<ca::ServerOptions> found = ca::serverOptionsFromEnvironment(&why);
  if (!found) {
    say(std::cerr, why);
    return 2;
  }
  ca::ServerOptions options = *found;

  const epics::MotorFileReading motors = epics::ReadMotorFile(line.motorFile);
  for (const std::string& error : motors.errors) writeLine(std::cerr, error);
  if (!motors.errors.empty()) return 2;
  if (motors.motors.empty()) {
    say(std::cerr, line.motorFile + ": no motor: a section [NAME] per motor, please");
    return 2;
  }

  std::optional<ca::AccessRules> access;
  if (!line.accessFile.empty()) {
    ca::AccessReading reading = ca::ReadAccessFile(line.accessFile);
    for (const std::string& error : reading.errors) writeLine(std::cerr, error);
    if (!reading.rules) return 2;
    access = std::move(reading.rules);
    options.mayWrite = [&access](const ca::Client& client) { return access->mayWrite(client); };
  }
  options.log = [](const std::string& text) { say(std::cerr, text); };

  bus::TraceFile trace;
  const gpib::TraceClock clock = line.traceMonotonic ? gpib::SinceBoot : gpib::SinceProgramStart;
  if (!line.traceFile.empty() && !trace.open(line.traceFile, why, clock)) {
    say(std::cerr, why);
    return 2;
  }

  int status = 0;
  {
    station::ServiceRegistry services(notice);
    if (trace.isOpen()) services.traceTo(trace.log());

    // The records post their changes to the server while it is there.
    std::mutex postLock;
    ca::Server* posts = nullptr;
    const epics::Poster poster = [&](const std::shared_ptr<ca::Channel>& channel,
                                     std::uint16_t mask) {
      const std::lock_guard<std::mutex> guard(postLock);
      if (posts != nullptr) posts->post(channel, mask);
    };
    epics::MotorProvider provider;
    std::string names;
    for (const epics::MotorConfig& motor : motors.motors) {
      station::ControllerSetup controller;
      controller.bus = motor.bus;
      controller.busChoice = motor.busChoice;
      controller.board = motor.board;
      controller.address = motor.address;
      std::unique_ptr<epics::MotorRecord> record =
          epics::MotorRecord::create(motor, services.acquire(controller), poster, &why);
      if (!record) {
        writeLine(std::cerr, line.motorFile + ":" + std::to_string(motor.line) + ": " + why);
        status = 2;
        continue;
      }
      provider.add(std::move(record));
      names += (names.empty() ? "" : ", ") + motor.name;
    }
    if (status != 0) return status;

    ca::Server server(provider, options);
    if (!server.start(&why)) {
      say(std::cerr, "cannot serve: " + why);
      return 1;
    }
    {
      const std::lock_guard<std::mutex> guard(postLock);
      posts = &server;
    }
    if (access) {
      say(std::cout, "who may write is as " + line.accessFile + " says" +
                         (access->everyoneMayWrite() ? ": any client may write" : ""));
    } else {
      say(std::cout, "no access file (--access): any client may write to every motor");
    }
    std::string where = "listening on " + std::to_string(server.udpPort());
    if (server.tcpPort() != server.udpPort()) {
      where += " (circuits on TCP port " + std::to_string(server.tcpPort()) + ")";
    }
    say(std::cout, "serving the motor records " + names + "; " + where);

    const int signal = endSignals.wait();
    say(std::cout, std::string("ending on ") + (signal == SIGINT    ? "SIGINT"
                                                : signal == SIGTERM ? "SIGTERM"
                                                                    : "SIGHUP") +
                       ": moving axes stop, the units go offline");
    // No client may start a move from here on: the clients are told the
    // server is going, and every jog their circuits held stops.
    server.stop();
    {
      const std::lock_guard<std::mutex> guard(postLock);
      posts = nullptr;
    }
    // The records let their services go; the last one of each controller
    // sends the stop command when an axis moves, then takes the unit
    // offline.
  }
  trace.endRun();
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  const epics::CommandLine line =
      epics::ReadCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  switch (line.action) {
    case epics::CommandLine::Action::kHelp:
      epics::PrintUsage(std::cout);
      return 0;
    case epics::CommandLine::Action::kVersion:
      std::cout << kProgram << " " << T55_VERSION << "\n";
      return 0;
    case epics::CommandLine::Action::kRefused:
      say(std::cerr, line.error);
      epics::PrintUsage(std::cerr);
      return 2;
    case epics::CommandLine::Action::kServe:
      break;
  }
  try {
    return serve(line);
  } catch (const std::bad_alloc&) {
    say(std::cerr, "out of memory");
    return 1;
  }
}
