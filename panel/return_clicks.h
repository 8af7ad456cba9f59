#pragma once

#include <QObject>

namespace panel {

// Enter or Return on a focused push button clicks it, as Space does. The panel
// is a plain window, not a dialog, and its buttons are not default buttons, so
// without this only Space would work them from the keyboard.
class ReturnClicks : public QObject {
  Q_OBJECT
 public:
  explicit ReturnClicks(QObject* parent = nullptr) : QObject(parent) {}

  // Installs the filter on the push button `button`.
  void watch(QObject* button) { button->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace panel
