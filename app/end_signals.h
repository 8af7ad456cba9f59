#pragma once

#include <QObject>

class QSocketNotifier;

namespace app {

// The signals that ask the program to end - SIGINT (Ctrl-C in a terminal),
// SIGTERM (kill, a service manager, scripts/run-panel.sh) and SIGHUP (the
// terminal or the session went away) - delivered as a Qt signal on the window
// thread. The handler does nothing but write the signal's number into a pipe;
// a socket notifier on its other end emits endRequested from the event loop,
// where the panel can stop the axis and go offline. A signal that was ignored
// when the program started (as nohup leaves SIGHUP) stays ignored.
//
// One object at a time; the previous handlers come back when it goes. On
// Windows nothing is watched: watching() is false and endRequested never comes.
class EndSignals final : public QObject {
  Q_OBJECT
 public:
  explicit EndSignals(QObject* parent = nullptr);
  ~EndSignals() override;
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

  // False when the pipe could not be made (and on Windows): the signals then
  // act as by default.
  bool watching() const { return notifier_ != nullptr; }
  // The first of the signals that arrived; 0 while none has.
  int received() const { return received_; }

 signals:
  void endRequested(int signalNumber);

 private:
  void readPipe();

  QSocketNotifier* notifier_ = nullptr;
  int received_ = 0;
};

}  // namespace app
