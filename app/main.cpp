#include <QApplication>
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/bus_setup.h"
#include "app/command_line.h"
#include "app/display_loss.h"
#include "app/end_signals.h"
#include "panel/message_box.h"
#include "panel/t55t65_control.h"
#include "panel/window_kind.h"

namespace {

void printLine(std::FILE* stream, const QString& text) {
  QByteArray bytes = text.toLocal8Bit();
  if (!bytes.endsWith('\n')) bytes.append('\n');
  std::fputs(bytes.constData(), stream);
}

// Without a display the toolkit would stop with a message about platform
// plugins; say what is missing instead. Windows always has its desktop.
bool displayAvailable() {
#ifdef Q_OS_WIN
  return true;
#else
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
#endif
}

// The program proper: the bus, the window, the event loop. Returns the exit
// status; `endSignal` is set when a signal asked the program to end.
int run(const app::CommandLine& commandLine, int argc, char* argv[], int& endSignal);

}  // namespace

int main(int argc, char* argv[]) {
  app::CommandLine commandLine;
  {
    QCoreApplication arguments(argc, argv);
    commandLine = app::ParseCommandLine(QCoreApplication::arguments(), QStringLiteral(T55_VERSION));
  }
  switch (commandLine.action) {
    case app::CommandLine::Action::kHelp:
    case app::CommandLine::Action::kVersion:
      printLine(stdout, commandLine.text);
      return 0;
    case app::CommandLine::Action::kRefuse:
      printLine(stderr, QStringLiteral("t55t65-panel: %1").arg(commandLine.text));
      printLine(stderr, QStringLiteral("Try 't55t65-panel --help'."));
      return 2;
    case app::CommandLine::Action::kRun:
      break;
  }
  int endSignal = 0;
  const int status = run(commandLine, argc, argv, endSignal);
  // Ended in order on a signal, with the trace complete: end by that signal, so
  // whoever sent it (a shell, a service manager) sees what became of it.
  if (endSignal != 0) {
    std::signal(endSignal, SIG_DFL);
    std::raise(endSignal);
  }
  return status;
}

namespace {

int run(const app::CommandLine& commandLine, int argc, char* argv[], int& endSignal) {
  app::BusSetup bus;
  QString error;
  QString notice;
  if (!bus.build(commandLine.options, error, notice)) {
    printLine(stderr, QStringLiteral("t55t65-panel: %1").arg(error));
    return 2;
  }
  if (!displayAvailable()) {
    printLine(stderr,
              QStringLiteral("t55t65-panel: no display: DISPLAY is not set. Run it on a desktop, "
                             "or set QT_QPA_PLATFORM (./scripts/run-panel.sh does this for you)."));
    return 1;
  }

  if (!notice.isEmpty()) {
    printLine(stderr, QStringLiteral("t55t65-panel: %1").arg(notice));
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("t55t65-panel"));
  QApplication::setApplicationVersion(QStringLiteral(T55_VERSION));
  // No display name: the platform would append it to every window title, and the
  // position dialog is captioned "Input position" alone.
  QApplication::setFont(panel::PanelFont());
  // The panel is a tool window, which does not count as the last window: the
  // program ends when the panel says it has closed.
  QApplication::setQuitOnLastWindowClosed(false);

  const panel::PanelOwner owner;
  panel::T55T65Control control(bus.driver(), owner.widget());
  QObject::connect(&control, &panel::T55T65Control::closed, &application, &QApplication::quit,
                   Qt::QueuedConnection);
  // SIGINT, SIGTERM and SIGHUP end the program as the Close button would,
  // though only a move under way is stopped; a signal during the start-up is
  // handled once the event loop runs.
  app::EndSignals endSignals;
  QObject::connect(&endSignals, &app::EndSignals::endRequested, &control,
                   &panel::T55T65Control::EndInOrder);
  // The display is gone: the toolkit would call exit(1), running exit handlers
  // and static destructors under its own threads that still run. Stop, go
  // offline, complete the trace, and end with that status at once instead.
  app::OnDisplayLoss([&control, &bus] {
    control.EndOnBusAlone();
    bus.endTrace();
    std::fflush(nullptr);
    std::_Exit(1);
  });
  control.load();
  control.show();
  const int status = QApplication::exec();
  app::OnDisplayLoss({});
  endSignal = endSignals.received();
  return status;
}

}  // namespace
