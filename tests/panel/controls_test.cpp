// The panel's building blocks: the interval timer, the move buttons and the
// message box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "panel/interval_timer.h"
#include "panel/message_box.h"
#include "panel/move_button.h"

namespace panel {
namespace {

// One timer serves all rows, so each starts from the state the row before left behind. Both setter
// orders must end alike: with enabled true and interval 50 it ticks whichever came first, and the
// following -5 has to stop it.
TEST(IntervalTimerTest, TicksOnlyWhileEnabledWithAnIntervalAboveZero) {
  struct Row {
    bool enabled;
    int interval;
    bool ticking;
  };
  const Row rows[] = {{false, 0, false}, {false, 200, false}, {true, 0, false},
                      {true, 50, true},  {true, -5, false},   {true, 200, true}};
  IntervalTimer timer;
  for (const Row& r : rows) {
    for (bool intervalFirst : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "enabled " << r.enabled << " interval " << r.interval
                                        << (intervalFirst ? " interval first" : " enable first"));
      if (intervalFirst) {
        timer.setInterval(r.interval);
        timer.setEnabled(r.enabled);
      } else {
        timer.setEnabled(r.enabled);
        timer.setInterval(r.interval);
      }
      EXPECT_EQ(timer.isTicking(), r.ticking);
      EXPECT_EQ(timer.isEnabled(), r.enabled);
      // A negative interval is stored as 0, so -5 reads back as 0.
      EXPECT_EQ(timer.interval(), r.interval < 0 ? 0 : r.interval);
    }
  }
}

TEST(MoveButtonTest, ReportsPressAndReleaseOfAnyMouseButtonWithItsIndex) {
  QWidget window;
  MoveButton button(1, &window);
  button.resize(80, 50);
  window.show();
  QSignalSpy down(&button, &MoveButton::mouseDown);
  QSignalSpy up(&button, &MoveButton::mouseUp);
  QSignalSpy clicked(&button, &QPushButton::clicked);

  // A plain QPushButton reacts to the left button only, so the right and middle rows pass only if
  // MoveButton handles the mouse events itself.
  for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    SCOPED_TRACE(static_cast<int>(b));
    down.clear();
    up.clear();
    QTest::mousePress(&button, b);
    // Asserted rather than expected, because at(0) on an empty spy would read out of range.
    ASSERT_EQ(down.count(), 1);
    EXPECT_EQ(down.at(0).at(0).toInt(), 1);
    EXPECT_EQ(up.count(), 0);
    QTest::mouseRelease(&button, b);
    ASSERT_EQ(up.count(), 1);
    EXPECT_EQ(up.at(0).at(0).toInt(), 1);
  }
}

// A key click has no mouse press or release behind it, so neither signal may fire even with the
// button focused.
TEST(MoveButtonTest, KeyboardActivationReportsNothing) {
  QWidget window;
  MoveButton button(0, &window);
  window.show();
  QSignalSpy down(&button, &MoveButton::mouseDown);
  QSignalSpy up(&button, &MoveButton::mouseUp);

  button.setFocus();
  QTest::keyClick(&button, Qt::Key_Space);
  QTest::keyClick(&button, Qt::Key_Return);
  QTest::keyClick(&button, Qt::Key_Enter);

  EXPECT_EQ(down.count(), 0);
  EXPECT_EQ(up.count(), 0);
}

TEST(MessageBoxTest, IsModalWithTheTextAloneOneOkButtonNoIconAndTheTitle) {
  QWidget parent;
  parent.show();
  struct Seen {
    bool found = false;
    QString title, text;
    // Starts at a value other than the expected NoIcon, so a field that was never filled in cannot
    // pass.
    QMessageBox::Icon icon = QMessageBox::Information;
    int buttons = 0;
    bool modal = false;
    int pointSize = 0;
    bool okButton = false;
  } seen;
  // ShowMessage blocks until the box is closed, so the inspection is queued first and runs inside
  // the box's own event loop. It copies what it finds into seen, to be checked after the box has
  // gone.
  QTimer::singleShot(0, [&seen] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    seen.found = true;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.buttons = static_cast<int>(box->buttons().size());
    seen.okButton = box->button(QMessageBox::Ok) != nullptr &&
                    box->button(QMessageBox::Ok)->icon().isNull();
    seen.modal = box->isModal();
    seen.pointSize = box->font().pointSize();
    // Comes last, since this click closes the box and lets ShowMessage return.
    box->button(QMessageBox::Ok)->click();
  });

  ShowMessage(&parent, "Input of the driving speed is erroneous.");

  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.title, kApplicationTitle);
  EXPECT_EQ(seen.text, "Input of the driving speed is erroneous.");
  EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
  EXPECT_EQ(seen.buttons, 1);
  EXPECT_TRUE(seen.okButton);
  EXPECT_TRUE(seen.modal);
  EXPECT_EQ(seen.pointSize, kPanelFontPointSize);
}

TEST(MessageBoxTest, HookReplacesTheBoxAndIsRestored) {
  std::vector<QString> shown;
  // The call hands back the hook it replaces, which is kept so it can be put back.
  MessageHook previous =
      SetMessageHook([&shown](QWidget*, const QString& t) { shown.push_back(t); });
  ShowMessage(nullptr, " Input of the initial speed is erroneous.");
  // Restored before the assertions: a failing ASSERT leaves the test early, and the hook refers to
  // the local vector shown. The returned hook must be the one installed above.
  MessageHook mine = SetMessageHook(std::move(previous));

  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], " Input of the initial speed is erroneous.");  // kept as given
  EXPECT_TRUE(static_cast<bool>(mine));
}

}  // namespace
}  // namespace panel
