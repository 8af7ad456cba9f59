#include "panel/wheel_guard.h"

#include <QEvent>

namespace panel {

// The wheel event is swallowed: the list does not see it, and neither does the
// window behind it, which has nothing to scroll.
bool WheelGuard::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel) return true;
  return QObject::eventFilter(watched, event);
}

}  // namespace panel
