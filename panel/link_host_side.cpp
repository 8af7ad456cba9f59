#include <QAbstractEventDispatcher>
#include <QComboBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <thread>
#include <utility>

#include "panel/t55t65_control.h"

// The panel as the host of its controller link: the Status box, the Close
// button, the board list and the STOP flag as the link sees them, and the
// event pump and pause the link runs while it waits on the bus.

namespace panel {

void T55T65Control::setStatusText(const std::string& text) {
  txtStatus->setPlainText(QString::fromStdString(text));
}

void T55T65Control::setCloseEnabled(bool enabled) { btnClose->setEnabled(enabled); }

int T55T65Control::selectedBoardItemData() const {
  return cmbBoardNumber->currentIndex() < 0 ? -1 : cmbBoardNumber->currentData().toInt();
}

bool T55T65Control::stopRequested() const { return bStop; }

// Runs what is pending; when nothing is, sleeps in the event dispatcher until an
// event arrives or `maxWait` has passed, so a loop on this does not spin a core.
void T55T65Control::processEvents(std::chrono::milliseconds maxWait) {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread());
  if (dispatcher == nullptr) return;
  if (dispatcher->processEvents(QEventLoop::AllEvents) || maxWait.count() <= 0) return;
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  wake.start(maxWait);
  dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void T55T65Control::pause(std::chrono::milliseconds duration) {
  if (pause_) {
    pause_(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

void T55T65Control::setPause(std::function<void(std::chrono::milliseconds)> pause) {
  pause_ = std::move(pause);
}

}  // namespace panel
