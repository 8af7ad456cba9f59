#include "soak/soak_operator.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTest>
#include <QTextEdit>

#include "panel/dlg_set_position.h"
#include "panel/interval_timer.h"
#include "panel/message_box.h"
#include "panel/move_button.h"
#include "panel/t55t65_control.h"

namespace soak {
namespace {

using std::chrono::milliseconds;

constexpr int kPlus = 0;
constexpr int kMinus = 1;
constexpr int kContinuous = 0;
constexpr int kStep = 1;
constexpr int kOrigin = 2;
constexpr long kRoundsPerOriginReturn = 10;
constexpr int kControllerAddress = 7;
constexpr int kEmptyAddress = 8;
constexpr std::int32_t kStepPulses = 100;  // the panel's default amount
// A step move stopped early: STOP is clicked on this pass of its wait, about
// a third of the way through the move.
constexpr long kStopPass = 10;
// How long a jog button is held, and the time left after a STOP for the axis
// to run down its ramp before the next move.
constexpr milliseconds kJogHold{150};
constexpr milliseconds kRunDown{500};
// Passes in which any move ends; a wait still running then is stopped and
// counted as a failure.
constexpr long kWaitLimit = 2000;

}  // namespace

SoakOperator::SoakOperator() : controller_(std::make_shared<sim::VirtualController>(clock_)) {
  bus_.attachDevice(0, 7, controller_);
  panel::SetMessageHook([this](QWidget*, const QString& text) {
    check(false, "message box: " + text.toStdString());
  });
  panel_ = std::make_unique<panel::T55T65Control>(bus_);
  panel_->setPause([this](milliseconds d) { clock_.advance(d); });
  // Timer1's own ticks follow the real clock; pass() delivers them on the
  // simulated one instead.
  panel_->Timer1->blockSignals(true);
  QObject::connect(&pump_, &QTimer::timeout, [this] { pass(); });
  pump_.start(0);
  panel_->load();
  panel_->show();
  check(panel_->link().isConnected(), "connected at start-up");
}

SoakOperator::~SoakOperator() {
  pump_.stop();
  panel_.reset();
  panel::SetMessageHook({});
}

int SoakOperator::runCycle() {
  ++cycle_;
  chooseMoveStyle(kStep);
  stepMove(kPlus);
  stepMove(kMinus);
  chooseMoveStyle(kContinuous);
  jog(kPlus);
  jog(kMinus);
  chooseMoveStyle(kStep);
  stoppedStepMove(kPlus);
  stoppedStepMove(kMinus);
  setPosition(static_cast<std::int32_t>(cycle_ % 2000) - 1000);
  changeAxis();
  if (cycle_ % kRoundsPerOriginReturn != 0) return 6;
  chooseMoveStyle(kOrigin);
  originReturn();
  reconnect();
  return 7;
}

void SoakOperator::pass() {
  clock_.advance(kPassStep);
  const bool ticking = panel_->Timer1->isTicking();
  const milliseconds interval(panel_->Timer1->interval());
  if (ticking && !ticking_) nextTick_ = clock_.now() + interval;
  ticking_ = ticking;
  if (ticking && clock_.now() >= nextTick_) {
    nextTick_ = clock_.now() + interval;
    const QSignalBlocker restoreMute(panel_->Timer1);
    panel_->Timer1->blockSignals(false);
    emit panel_->Timer1->tick();
  }
  if (passesToStop_ > 0 && --passesToStop_ == 0) {
    QMetaObject::invokeMethod(
        panel_.get(), [this] { QTest::mouseClick(panel_->btnStop, Qt::LeftButton); },
        Qt::QueuedConnection);
  }
}

void SoakOperator::let(milliseconds d) {
  const auto until = clock_.now() + d;
  while (clock_.now() < until) QCoreApplication::processEvents();
}

int SoakOperator::axis() const { return panel_->selectedAxis() - 1; }

void SoakOperator::check(bool ok, const std::string& what) {
  if (ok) return;
  if (failures_++ == 0) firstFailure_ = "cycle " + std::to_string(cycle_) + ": " + what;
}

void SoakOperator::chooseMoveStyle(int index) {
  QTest::mouseClick(panel_->optMoveStyle[static_cast<std::size_t>(index)], Qt::LeftButton);
  check(panel_->selectedMoveStyle() == index, "drive method chosen");
}

void SoakOperator::stepMove(int button) {
  const std::int32_t before = controller_->position(axis());
  const std::int32_t expected = before + (button == kPlus ? kStepPulses : -kStepPulses);
  passesToStop_ = kWaitLimit;  // a wait that never ends is stopped, and fails below
  panel::MoveButton* b = panel_->btnMove[static_cast<std::size_t>(button)];
  QTest::mousePress(b, Qt::LeftButton);
  QTest::mouseRelease(b, Qt::LeftButton);  // returns when the move has ended
  passesToStop_ = 0;
  check(!panel_->bStop && !panel_->bBusy, "step move ended by its request for service");
  check(controller_->position(axis()) == expected, "step move of 100 pulses");
  check(panel_->txtPosition->text() == QString::number(expected), "position shown after a step");
}

void SoakOperator::stoppedStepMove(int button) {
  const std::int32_t before = controller_->position(axis());
  passesToStop_ = kStopPass;
  panel::MoveButton* b = panel_->btnMove[static_cast<std::size_t>(button)];
  QTest::mousePress(b, Qt::LeftButton);
  QTest::mouseRelease(b, Qt::LeftButton);  // returns when STOP has ended the wait
  passesToStop_ = 0;
  check(panel_->bStop && !panel_->bBusy, "step move ended by STOP");
  let(kRunDown);
  const std::int32_t moved = (controller_->position(axis()) - before) * (button == kPlus ? 1 : -1);
  check(moved > 0 && moved < kStepPulses, "STOP cut the step move short");
}

void SoakOperator::jog(int button) {
  const std::int32_t before = controller_->position(axis());
  panel::MoveButton* b = panel_->btnMove[static_cast<std::size_t>(button)];
  QTest::mousePress(b, Qt::LeftButton);
  let(kJogHold);
  check(controller_->moving(axis()), "the axis runs while the button is held");
  QTest::mouseRelease(b, Qt::LeftButton);  // the release is a STOP
  let(kRunDown);
  check(!controller_->moving(axis()), "the axis stops after the release");
  const std::int32_t moved = (controller_->position(axis()) - before) * (button == kPlus ? 1 : -1);
  check(moved > 0, "the jog moved the axis its way");
}

void SoakOperator::originReturn() {
  passesToStop_ = kWaitLimit;
  QTest::mousePress(panel_->btnMove[kPlus], Qt::LeftButton);
  QTest::mouseRelease(panel_->btnMove[kPlus], Qt::LeftButton);  // returns at the origin
  passesToStop_ = 0;
  check(!panel_->bStop && !panel_->bBusy, "origin return ended by its request for service");
  check(controller_->position(axis()) == 0, "origin return zeroes the counter");
  check(panel_->txtPosition->text() == QLatin1String("0"), "position shown after origin return");
}

void SoakOperator::reconnect() {
  panel_->cmbAddress->setCurrentIndex(kEmptyAddress);
  check(!panel_->link().isConnected(), "nothing answers at the empty address");
  check(panel_->txtStatus->toPlainText() == QLatin1String("The device is not found."),
        "status at the empty address");
  panel_->cmbAddress->setCurrentIndex(kControllerAddress);
  check(panel_->link().isConnected(), "connected again");
  // The axis stands on its origin sensor after the origin return.
  check(panel_->txtStatus->toPlainText() == QLatin1String("Origin detection"),
        "status once connected");
}

void SoakOperator::setPosition(std::int32_t value) {
  const QString text = QString::number(value);
  QTimer::singleShot(0, panel_.get(), [this, text] {
    auto* dialog = panel_->findChild<panel::DlgSetPosition*>();
    if (dialog == nullptr) return;
    dialog->txtNewPosition->selectAll();
    QTest::keyClicks(dialog->txtNewPosition, text);
    QTest::mouseClick(dialog->OKButton, Qt::LeftButton);
  });
  QTest::mouseClick(panel_->btnSetPosition, Qt::LeftButton);  // returns when the dialog closed
  check(controller_->position(axis()) == value, "position counter set");
  check(panel_->txtPosition->text() == text, "position shown after the setting");
}

void SoakOperator::changeAxis() {
  const int next = (panel_->cmbAxis->currentIndex() + 1) % panel_->cmbAxis->count();
  panel_->cmbAxis->setCurrentIndex(next);
  check(panel_->selectedAxis() == next + 1, "axis chosen");
  // An axis that has made its origin return comes back to its origin sensor.
  const QString status = panel_->txtStatus->toPlainText();
  check(status == QLatin1String("Stoppage") || status == QLatin1String("Origin detection"),
        "status after axis change");
}

}  // namespace soak
