#pragma once

#include <QObject>

namespace panel {

// Keeps the mouse wheel from changing a drop-down list's selection. Qt's combo
// boxes take the wheel even without the focus, so one notch while the pointer
// passes over the address list would reconnect elsewhere, and over the axis
// list would change the axis the next move drives. Keyboard selection and the
// list's pop-up (which scrolls by the wheel as usual) are not affected.
class WheelGuard : public QObject {
  Q_OBJECT
 public:
  explicit WheelGuard(QObject* parent = nullptr) : QObject(parent) {}

  // Installs the guard on `watched`.
  void guard(QObject* watched) { watched->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace panel
