#include "app/end_signals.h"

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace app {
namespace {

constexpr std::array<int, 3> kEndSignals{SIGINT, SIGTERM, SIGHUP};

// The pipe's ends: the handler writes into [1], the window thread reads [0].
// Made by the first object and kept for the life of the process, so the
// handler, which may run on any thread at any moment, never sees them change
// or closed; the next object uses them again.
int pipeEnds[2] = {-1, -1};
std::array<struct sigaction, kEndSignals.size()> previous{};
std::array<bool, kEndSignals.size()> installed{};

// Async-signal-safe: one write(), errno kept for the code it interrupted.
extern "C" void onEndSignal(int number) {
  const int savedErrno = errno;
  const auto byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const ssize_t written = write(pipeEnds[1], &byte, 1);
  errno = savedErrno;
}

}  // namespace

EndSignals::EndSignals(QObject* parent) : QObject(parent) {
  if (pipeEnds[0] < 0 && pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipeEnds[0] = pipeEnds[1] = -1;
    return;
  }
  notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &EndSignals::readPipe);
  for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
    struct sigaction old {};
    if (sigaction(kEndSignals[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed[i] = sigaction(kEndSignals[i], &action, &previous[i]) == 0;
  }
}

EndSignals::~EndSignals() {
  for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
    if (installed[i]) sigaction(kEndSignals[i], &previous[i], nullptr);
    installed[i] = false;
  }
  delete notifier_;
  // A signal that came after the last read is this object's: the next one
  // starts with an empty pipe.
  unsigned char byte = 0;
  while (pipeEnds[0] >= 0 && read(pipeEnds[0], &byte, 1) == 1) {
  }
}

void EndSignals::readPipe() {
  unsigned char byte = 0;
  while (read(pipeEnds[0], &byte, 1) == 1) {
    if (received_ == 0) received_ = byte;
    emit endRequested(byte);
  }
}

}  // namespace app
