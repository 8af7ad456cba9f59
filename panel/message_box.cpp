#include "panel/message_box.h"

#include <QFontDatabase>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <utility>

namespace panel {

namespace {

MessageHook& hook() {
  static MessageHook instance;
  return instance;
}

}  // namespace

QFont PanelFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSize(kPanelFontPointSize);
  return font;
}

void ShowMessage(QWidget* parent, const QString& text) {
  if (hook()) {
    hook()(parent, text);
    return;
  }
  QMessageBox box(parent);
  box.setFont(PanelFont());
  box.setWindowTitle(QString::fromLatin1(kApplicationTitle));
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  box.setIcon(QMessageBox::NoIcon);
  box.setStandardButtons(QMessageBox::Ok);
  box.button(QMessageBox::Ok)->setIcon(QIcon());  // no icon anywhere, not on the button either
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

MessageHook SetMessageHook(MessageHook newHook) {
  return std::exchange(hook(), std::move(newHook));
}

}  // namespace panel
