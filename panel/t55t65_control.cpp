#include "panel/t55t65_control.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>

#include "controller/axes.h"
#include "panel/entry_fit.h"
#include "panel/face_list.h"
#include "panel/interval_timer.h"
#include "panel/message_box.h"
#include "panel/move_button.h"
#include "panel/screen_fit.h"
#include "panel/standstill_watch.h"
#include "panel/twips.h"
#include "panel/window_kind.h"

namespace panel {

namespace {

template <typename W>
W* place(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* w = new W(parent);
  w->setObjectName(QString::fromLatin1(name));
  w->setGeometry(TwipsRect(left, top, width, height));
  return w;
}

QLabel* label(QWidget* parent, const char* name, const char* caption, int left, int top, int width,
              int height) {
  auto* l = place<QLabel>(parent, name, left, top, width, height);
  l->setText(QString::fromLatin1(caption));
  return l;
}

QLineEdit* entry(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* e = place<QLineEdit>(parent, name, left, top, width, height);
  e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return e;
}

template <typename List = QComboBox>
List* list(QWidget* parent, const char* name, int left, int top, int width, int height,
           const QStringList& items, int firstItemNumber) {
  auto* c = place<List>(parent, name, left, top, width, height);
  c->setEditable(false);
  for (int i = 0; i < items.size(); ++i) c->addItem(items[i], firstItemNumber + i);
  c->setCurrentIndex(-1);  // no selection until the start-up makes one
  return c;
}

}  // namespace

T55T65Control::T55T65Control(gpib::Driver& driver, QWidget* parent)
    : QWidget(parent), link_(driver, *this) {
  setObjectName(QStringLiteral("T55T65Control"));
  setWindowTitle(QString::fromLatin1(kApplicationTitle));
  // Fixed border, close box and system menu, no minimise or maximise box, no
  // task-bar button (window_kind.h).
  setWindowFlags(PanelWindowFlags());
  setFont(PanelFont());
  setGeometry(TwipsRect(3555, 3570, 6750, 5145));
  setFixedSize(Px(6750), Px(5145));
  ScreenFit::Keep(this);
  setAutoFillBackground(true);

  createControls();
  setTabOrder();
  applyColours();
  connectEvents();
  btnMove[1]->setFocus(Qt::OtherFocusReason);
}

T55T65Control::~T55T65Control() {
  // Destroying the window hides its buttons; a held move button must not
  // report that loss to a panel that is already half destroyed.
  for (MoveButton* b : btnMove) b->blockSignals(true);
  if (link_.iDevice != 0 || link_.iBoard != 0) link_.CloseDevice();
}

void T55T65Control::createControls() {
  Frame1 = place<QGroupBox>(this, "Frame1", 120, 120, 2895, 1695);
  Frame1->setTitle(QStringLiteral("Controller setting"));
  Frame2 = place<QGroupBox>(this, "Frame2", 120, 1920, 2895, 1575);
  Frame2->setTitle(QStringLiteral("Driving speed setting"));
  Frame3 = place<QGroupBox>(this, "Frame3", 120, 3600, 2895, 1455);
  Frame3->setTitle(QStringLiteral("Driving method setting"));

  Label11 = label(this, "Label11", "Position", 3120, 3000, 735, 255);
  txtPosition = entry(this, "txtPosition", 4080, 2985, 1215, 270);
  txtPosition->setReadOnly(true);
  Label12 = label(this, "Label12", "Status", 3120, 3600, 495, 255);
  txtStatus = place<QTextEdit>(this, "txtStatus", 3840, 3480, 2775, 615);
  txtStatus->setReadOnly(true);
  txtStatus->setAcceptRichText(false);
  txtStatus->setTabChangesFocus(true);
  txtStatus->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  txtStatus->setFocusPolicy(Qt::StrongFocus);
  txtStatus->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  txtStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  txtStatus->setLineWrapMode(QTextEdit::WidgetWidth);
  txtStatus->document()->setDocumentMargin(2);
  QTextOption centred(Qt::AlignHCenter);
  centred.setWrapMode(QTextOption::WordWrap);
  txtStatus->document()->setDefaultTextOption(centred);

  btnClose = place<QPushButton>(this, "btnClose", 5280, 240, 1335, 375);
  btnClose->setText(QStringLiteral("Close"));
  btnSetPosition = place<QPushButton>(this, "btnSetPosition", 5400, 2760, 1215, 495);
  btnSetPosition->setText(QStringLiteral("Position setting"));
  btnMove[1] = new MoveButton(1, this);
  btnMove[1]->setObjectName(QStringLiteral("btnMove(1)"));
  btnMove[1]->setGeometry(TwipsRect(3120, 4200, 1215, 855));
  btnMove[1]->setText(QStringLiteral("<<<"));
  btnStop = place<QPushButton>(this, "btnStop", 4320, 4200, 1095, 855);
  btnStop->setText(QStringLiteral("STOP"));
  btnMove[0] = new MoveButton(0, this);
  btnMove[0]->setObjectName(QStringLiteral("btnMove(0)"));
  btnMove[0]->setGeometry(TwipsRect(5400, 4200, 1215, 855));
  btnMove[0]->setText(QStringLiteral(">>>"));
  for (QPushButton* b : {btnClose, btnSetPosition, btnStop, static_cast<QPushButton*>(btnMove[0]),
                         static_cast<QPushButton*>(btnMove[1])}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }

  Timer1 = new IntervalTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  standstill = new StandstillWatch(this);

  Label1 = label(Frame1, "Label1", "Board number", 120, 240, 1335, 255);
  cmbBoardNumber =
      list(Frame1, "cmbBoardNumber", 1440, 240, 1335, 300, {"0", "1", "2", "3", "4", "5"}, 0);
  Label2 = label(Frame1, "Label2", "GP-IB Address", 120, 720, 1215, 255);
  QStringList addresses;
  for (int a = 0; a < 32; ++a) addresses << QString::number(a);
  cmbAddress = list(Frame1, "cmbAddress", 1440, 720, 1335, 300, addresses, 0);
  Label3 = label(Frame1, "Label3", "Axis", 120, 1200, 855, 255);
  cmbAxis = list(Frame1, "cmbAxis", 1440, 1200, 1335, 300,
                 {"Axis1(X)", "Axis2(Y)", "Axis3(Z)", "Axis4(W)"}, 1);

  Label4 = label(Frame2, "Label4", "Initial speed", 120, 360, 1095, 255);
  txtLSpeed = entry(Frame2, "txtLSpeed", 1320, 360, 1095, 270);
  Label8 = label(Frame2, "Label8", "pps", 2520, 480, 255, 255);
  Label5 = label(Frame2, "Label5", "Acceleration", 120, 720, 1215, 255);
  txtRate = entry(Frame2, "txtRate", 1320, 720, 1095, 270);
  Label6 = label(Frame2, "Label6", "Driving speed", 120, 1080, 1095, 255);
  txtSpeed = entry(Frame2, "txtSpeed", 1320, 1080, 1095, 270);
  Label9 = label(Frame2, "Label9", "pps", 2520, 1200, 255, 255);

  optMoveStyle[0] = place<QRadioButton>(Frame3, "optMoveStyle(0)", 120, 240, 2175, 255);
  optMoveStyle[0]->setText(QStringLiteral("Continuous movement"));
  optMoveStyle[1] = place<QRadioButton>(Frame3, "optMoveStyle(1)", 120, 600, 1575, 255);
  optMoveStyle[1]->setText(QStringLiteral("Step movement"));
  txtStep = entry(Frame3, "txtStep", 1680, 600, 615, 270);
  FitWidestText(txtStep, QStringLiteral("9999999"));  // the largest movement amount
  Label10 = label(Frame3, "Label10", "pulse", 2290, 720, 495, 255);
  optMoveStyle[2] = place<QRadioButton>(Frame3, "optMoveStyle(2)", 120, 960, 1575, 255);
  optMoveStyle[2]->setText(QStringLiteral("Origin reversion"));
  // The one list whose face changes with the drive method.
  QStringList originTypes;
  for (const char* label : controller::kOriginTypeLabels) originTypes << QString::fromLatin1(label);
  cmbOrg = list<FaceList>(Frame3, "cmbOrg", 1680, 960, 1095, 315, originTypes, 0);

  for (QRadioButton* o : optMoveStyle) o->setAutoExclusive(true);
  for (QLabel* l : {Label1, Label2, Label3, Label4, Label5, Label6, Label8, Label9, Label10,
                    Label11, Label12}) {
    l->setFocusPolicy(Qt::NoFocus);
  }
  setFace(txtPosition, Face::ButtonFace);
  setFace(txtStatus, Face::ButtonFace);
  for (QWidget* w : {static_cast<QWidget*>(txtLSpeed), static_cast<QWidget*>(txtRate),
                     static_cast<QWidget*>(txtSpeed), static_cast<QWidget*>(txtStep),
                     static_cast<QWidget*>(cmbOrg)}) {
    setFace(w, Face::WindowBackground);
  }
}

void T55T65Control::setTabOrder() {
  const QWidget* const order[] = {
      btnMove[1],      btnStop,         btnMove[0], btnSetPosition, btnClose,    optMoveStyle[0],
      optMoveStyle[1], optMoveStyle[2], txtStep,    txtLSpeed,      txtRate,     txtSpeed,
      cmbOrg,          cmbBoardNumber,  cmbAddress, cmbAxis,        txtPosition, txtStatus};
  for (std::size_t i = 1; i < std::size(order); ++i) {
    QWidget::setTabOrder(const_cast<QWidget*>(order[i - 1]), const_cast<QWidget*>(order[i]));
  }
}

void T55T65Control::EnableControls(bool enabled) {
  for (QWidget* w : {static_cast<QWidget*>(cmbBoardNumber), static_cast<QWidget*>(cmbAddress),
                     static_cast<QWidget*>(cmbAxis), static_cast<QWidget*>(optMoveStyle[0]),
                     static_cast<QWidget*>(optMoveStyle[1]), static_cast<QWidget*>(optMoveStyle[2]),
                     static_cast<QWidget*>(txtStep), static_cast<QWidget*>(cmbOrg),
                     static_cast<QWidget*>(btnMove[0]), static_cast<QWidget*>(btnMove[1]),
                     static_cast<QWidget*>(btnSetPosition)}) {
    w->setEnabled(enabled);
  }
}

}  // namespace panel
