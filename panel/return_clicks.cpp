#include "panel/return_clicks.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace panel {

// A held key repeats; as with Space, only the first press clicks.
bool ReturnClicks::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button != nullptr && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
        (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
      if (!key->isAutoRepeat() && button->isEnabled()) button->click();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace panel
