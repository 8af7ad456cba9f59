// What the keyboard and the mouse wheel do in the main panel: the wheel never
// changes a list's selection.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>
#include <string>
#include <vector>

#include "motion_fixture.h"

namespace panel::testing {
namespace {

using Lines = std::vector<std::string>;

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

TEST_F(KeysTest, TheKeyboardStillSelectsInTheLists) {
  panel->cmbAxis->setFocus();
  QTest::keyClick(panel->cmbAxis, Qt::Key_Down);
  EXPECT_EQ(panel->cmbAxis->currentIndex(), 1);
  EXPECT_EQ(writtenLines(), (Lines{"Y1", "%Y1", "?Y1"}));
}

}  // namespace
}  // namespace panel::testing
