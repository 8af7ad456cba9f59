#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPalette>
#include <QVariant>

#include "panel/t55t65_control.h"

namespace panel {

namespace {

constexpr char kFaceProperty[] = "t55Face";

// Gives one entry the colour of its face from the application palette: the
// base and, for a list, also its button part.
void paintFace(QWidget* control, bool buttonFace) {
  const QColor colour =
      QApplication::palette().color(buttonFace ? QPalette::Button : QPalette::Base);
  QPalette p = control->palette();
  p.setColor(QPalette::Base, colour);
  if (qobject_cast<QComboBox*>(control) != nullptr) p.setColor(QPalette::Button, colour);
  control->setPalette(p);
}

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
    paintFace(w, static_cast<Face>(face.toInt()) == Face::ButtonFace);
  }
}

void T55T65Control::setFace(QWidget* control, Face face) {
  control->setProperty(kFaceProperty, static_cast<int>(face));
  paintFace(control, face == Face::ButtonFace);
}

bool T55T65Control::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  if (event->type() == QEvent::ApplicationPaletteChange) applyColours();
  return handled;
}

}  // namespace panel
