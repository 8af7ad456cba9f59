#include "panel/dlg_set_position.h"

#include <utility>

#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>

#include "panel/message_box.h"
#include "panel/screen_fit.h"
#include "panel/twips.h"

namespace panel {

namespace {

// Window and controls in twips: client area, then left, top, width, height.
constexpr int kClientLeft = 7230;
constexpr int kClientTop = 9045;
constexpr int kClientWidth = 2910;
constexpr int kClientHeight = 1215;

QPushButton* makeButton(const char* caption, QWidget* parent, int left, int top) {
  auto* button = new QPushButton(QString::fromLatin1(caption), parent);
  button->setGeometry(TwipsRect(left, top, 1215, 375));
  // Neither button is the default: Enter on a focused button does nothing.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

}  // namespace

DlgSetPosition::DlgSetPosition(NumberCheckFn numberCheck, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      numberCheck_(std::move(numberCheck)) {
  setWindowTitle(QStringLiteral("Input position"));
  setFont(PanelFont());
  setModal(true);

  const QRect client = TwipsRect(kClientLeft, kClientTop, kClientWidth, kClientHeight);
  setFixedSize(client.size());
  setGeometry(client);
  ScreenFit::Keep(this);

  // Created in tab order: OKButton 0, CancelButton 1, txtNewPosition 2.
  OKButton = makeButton("OK", this, 120, 720);
  CancelButton = makeButton("Close", this, 1560, 720);
  txtNewPosition = new QLineEdit(QStringLiteral("0"), this);
  txtNewPosition->setGeometry(TwipsRect(840, 240, 1335, 375));
  txtNewPosition->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  setTabOrder(OKButton, CancelButton);
  setTabOrder(CancelButton, txtNewPosition);
  OKButton->setFocus();

  connect(OKButton, &QPushButton::clicked, this, &DlgSetPosition::OKButton_Click);
  connect(CancelButton, &QPushButton::clicked, this, &DlgSetPosition::CancelButton_Click);

  OK = false;
}

void DlgSetPosition::keyPressEvent(QKeyEvent* event) {
  // The dialog has no cancel button and no default button: Esc, Enter and
  // Return are taken here so that the dialog neither closes nor clicks.
  if (event->matches(QKeySequence::Cancel) || event->key() == Qt::Key_Escape ||
      event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void DlgSetPosition::OKButton_Click() {
  if (numberCheck_ && numberCheck_(txtNewPosition, kPositionLow, kPositionHigh)) {
    OK = true;
    accept();  // hides the dialog and ends the modal wait
    return;
  }
  ShowMessage(this, QString::fromLatin1(kImproperPosition));
}

void DlgSetPosition::CancelButton_Click() { reject(); }

}  // namespace panel
