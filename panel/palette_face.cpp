#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPalette>
#include <QVariant>

#include "panel/t55t65_control.h"

namespace panel {

namespace {

constexpr char kFaceProperty[] = "t55Face";

}  // namespace

// The window takes the button face; the entries the window background or the
// button face, as last set. Both come from the application palette by role, so
// the panel follows the desktop's colour scheme when it changes.
void T55T65Control::applyColours() {
  const QPalette app = QApplication::palette();
  QPalette own = palette();
  own.setColor(QPalette::Window, app.color(QPalette::Button));
  setPalette(own);
  for (QWidget* w : findChildren<QWidget*>()) {
    const QVariant face = w->property(kFaceProperty);
    if (!face.isValid()) continue;
    const QColor colour = app.color(
        static_cast<Face>(face.toInt()) == Face::ButtonFace ? QPalette::Button : QPalette::Base);
    QPalette p = w->palette();
    p.setColor(QPalette::Base, colour);
    if (qobject_cast<QComboBox*>(w) != nullptr) p.setColor(QPalette::Button, colour);
    w->setPalette(p);
  }
}

void T55T65Control::setFace(QWidget* control, Face face) {
  control->setProperty(kFaceProperty, static_cast<int>(face));
  const QPalette app = QApplication::palette();
  const QColor colour = app.color(face == Face::ButtonFace ? QPalette::Button : QPalette::Base);
  QPalette p = control->palette();
  p.setColor(QPalette::Base, colour);
  if (qobject_cast<QComboBox*>(control) != nullptr) p.setColor(QPalette::Button, colour);
  control->setPalette(p);
}

bool T55T65Control::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::ApplicationPaletteChange) applyColours();
  return handled;
}

}  // namespace panel
