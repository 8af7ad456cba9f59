#include <QApplication>
#include <QDialog>

#include "controller/command_set.h"
#include "panel/t55t65_control.h"

namespace panel {

// A modal window (the position dialog, a message box) runs its own event loop
// inside a handler of the panel; rejecting it lets that handler return without
// acting. A step or origin move is stopped here, which also clears bBusy so
// that the close rule lets the close through; the close is then held until
// the release handler has finished its busy sequence, and only then does the
// device go offline. A held jog is stopped by its button, which counts the
// close as the loss of its release and runs STOP before the close rule runs.
void T55T65Control::EndInOrder() {
  if (isHidden()) return;  // already closed
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(window);
    if (dialog != nullptr && dialog->isVisible()) dialog->reject();
  }
  if (bBusy) btnStop_Click();
  close();
}

// No window is left to run the close rule or the stop handler: the stop
// command and the offline calls go straight to the link.
void T55T65Control::EndOnBusAlone() {
  if (bBusy || jogHeld()) link().SendCommand(controller::StopCommand());
  link().CloseDevice();
}

}  // namespace panel
