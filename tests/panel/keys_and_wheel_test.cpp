// What the keyboard and the mouse wheel do in the main panel: Esc is STOP,
// Enter and Return click the focused push button, and the wheel never changes
// a list's selection.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QWheelEvent>
#include <string>
#include <vector>

#include "motion_fixture.h"
#include "panel/dlg_set_position.h"
#include "panel/move_button.h"

namespace panel::testing {
namespace {

using Lines = std::vector<std::string>;

const Lines kStopLines = {"E", "%X1", "?X1"};

class KeysTest : public MotionFixture {
 protected:
  void SetUp() override {
    MotionFixture::SetUp();
    open();
  }

  // One notch of the wheel, up or down, with the pointer over `widget` and the
  // focus elsewhere.
  static void wheel(QWidget* widget, int notches) {
    const QPointF at = QPointF(widget->rect().center());
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
  }

  // Runs `action` once the modal window of the given kind has opened.
  template <typename Window>
  void whenOpen(std::function<void(Window*)> action) {
    soon([this, action] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<Window*>(w); window != nullptr && window->isVisible()) {
          action(window);
          return;
        }
      }
      ADD_FAILURE() << "no such window is open";
    });
  }
};

TEST_F(KeysTest, TheWheelChangesNoListAndSendsNothing) {
  selectMoveStyle(2);  // enables cmbOrg
  clearTrace();
  for (QComboBox* list : {panel->cmbBoardNumber, panel->cmbAddress, panel->cmbAxis, panel->cmbOrg}) {
    SCOPED_TRACE(list->objectName().toStdString());
    const int before = list->currentIndex();
    panel->btnStop->setFocus();
    for (int notches : {1, -1, -1, 3}) wheel(list, notches);
    list->setFocus();
    for (int notches : {1, -1}) wheel(list, notches);
    EXPECT_EQ(list->currentIndex(), before);
  }
  EXPECT_TRUE(calls().empty());
}

// In the open pop-up a click still selects an item.
TEST_F(KeysTest, ThePopUpStillSelectsByTheMouse) {
  QComboBox* list = panel->cmbAddress;
  list->showPopup();
  QAbstractItemView* view = list->view();
  ASSERT_TRUE(view->isVisible());
  const QModelIndex item = list->model()->index(9, 0);
  view->scrollTo(item);
  clearTrace();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
  EXPECT_EQ(list->currentIndex(), 9);
  const auto traced = calls();
  ASSERT_FALSE(traced.empty());
  EXPECT_EQ(traced.front().rfind("ibonl(", 0), 0u) << "the choice reconnects";
}

TEST_F(KeysTest, TheKeyboardStillSelectsInTheLists) {
  panel->cmbAxis->setFocus();
  QTest::keyClick(panel->cmbAxis, Qt::Key_Down);
  EXPECT_EQ(panel->cmbAxis->currentIndex(), 1);
  EXPECT_EQ(writtenLines(), (Lines{"Y1", "%Y1", "?Y1"}));
}

// Esc is STOP wherever the focus is in the panel, entries and lists included.
TEST_F(KeysTest, EscRunsStopWhereverTheFocusIs) {
  selectMoveStyle(1);
  QWidget* const focusable[] = {
      panel->btnMove[1],      panel->btnStop,        panel->btnMove[0],  panel->btnSetPosition,
      panel->btnClose,        panel->optMoveStyle[1], panel->txtStep,    panel->txtLSpeed,
      panel->txtRate,         panel->txtSpeed,        panel->cmbBoardNumber, panel->cmbAddress,
      panel->cmbAxis,         panel->txtPosition,     panel->txtStatus};
  for (QWidget* w : focusable) {
    SCOPED_TRACE(w->objectName().toStdString());
    w->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), w);
    clearTrace();
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_EQ(writtenLines(), kStopLines);
    EXPECT_TRUE(panel->bStop);
  }
}

TEST_F(KeysTest, EscDuringAStepWaitEndsTheWait) {
  selectMoveStyle(1);
  clearTrace();
  press(0);
  soon([&] { QTest::keyClick(panel->txtSpeed, Qt::Key_Escape); });
  {
    // Time stands still, so only STOP can end the wait; should Esc not.
    ClockPump pump(clock, std::chrono::milliseconds(0), 2000, [this] {
      ADD_FAILURE() << "Esc did not end the wait";
      panel->btnStop_Click();
    });
    release(0);
  }
  EXPECT_TRUE(LinesMatch(writtenLines(),
                         {"X1L100R200F1000P100UG", kTicks, "E", "%X1", "?X1", "%X1", "?X1"}));
  EXPECT_FALSE(panel->bBusy);
  EXPECT_TRUE(panel->btnClose->isEnabled());
}

TEST_F(KeysTest, EscInAMessageBoxOnlyClosesTheBox) {
  realMessageBoxes();
  selectMoveStyle(1);
  panel->txtStep->setText(QStringLiteral("x"));
  clearTrace();
  bool boxOpen = false;
  whenOpen<QMessageBox>([&](QMessageBox* box) {
    boxOpen = true;
    QTest::keyClick(box, Qt::Key_Escape);
  });
  press(0);
  release(0);
  EXPECT_TRUE(boxOpen);
  EXPECT_TRUE(writtenLines().empty());
}

TEST_F(KeysTest, EscAndEnterInThePositionDialogDoNothingToThePanel) {
  clearTrace();
  bool stillOpen = false;
  whenOpen<DlgSetPosition>([&](DlgSetPosition* dialog) {
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) QTest::keyClick(dialog->OKButton, key);
    stillOpen = dialog->isVisible();
    dialog->CancelButton->click();
  });
  click(panel->btnSetPosition);
  EXPECT_TRUE(stillOpen);
  EXPECT_TRUE(writtenLines().empty());
}

struct EnterCase {
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
};

TEST_F(KeysTest, EnterAndReturnClickTheFocusedStopButton) {
  const EnterCase cases[] = {{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}};
  for (const EnterCase& c : cases) {
    SCOPED_TRACE(c.key);
    QSignalSpy clicked(panel->btnStop, &QPushButton::clicked);
    panel->btnStop->setFocus();
    clearTrace();
    QTest::keyClick(panel->btnStop, c.key, c.modifiers);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(writtenLines(), kStopLines);
  }
  // With a modifier held it is no click.
  clearTrace();
  QTest::keyClick(panel->btnStop, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(writtenLines().empty());
}

TEST_F(KeysTest, ReturnOnPositionSettingOpensTheDialog) {
  bool opened = false;
  whenOpen<DlgSetPosition>([&](DlgSetPosition* dialog) {
    opened = true;
    dialog->CancelButton->click();
  });
  panel->btnSetPosition->setFocus();
  QTest::keyClick(panel->btnSetPosition, Qt::Key_Return);
  EXPECT_TRUE(opened);
}

TEST_F(KeysTest, ReturnOnCloseStopsAndCloses) {
  QSignalSpy closed(panel.get(), &T55T65Control::closed);
  panel->btnClose->setFocus();
  QTest::keyClick(panel->btnClose, Qt::Key_Return);
  EXPECT_EQ(writtenLines(), kStopLines);
  EXPECT_EQ(closed.count(), 1);
}

}  // namespace
}  // namespace panel::testing
