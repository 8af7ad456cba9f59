#include <QCloseEvent>

#include "panel/standstill_watch.h"
#include "panel/t55t65_control.h"

namespace panel {

// The close rule: refused while a move is waited for; otherwise the device and
// the board go offline and the panel closes. A request that passes while a
// handler is still running is held until that handler has returned.
void T55T65Control::closeEvent(QCloseEvent* event) {
  if (bBusy) {
    event->ignore();
    return;
  }
  if (handlerDepth_ > 0) {
    closeHeld_ = true;
    event->ignore();
    return;
  }
  standstill->stop();
  link_.CloseDevice();
  event->accept();
  emit closed();
}

void T55T65Control::leaveHandler() {
  if (--handlerDepth_ > 0 || !closeHeld_) return;
  closeHeld_ = false;
  close();
}

}  // namespace panel
