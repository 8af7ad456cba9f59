#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "motion_fixture.h"
#include "panel/interval_timer.h"
#include "panel/message_box.h"
#include "panel/move_button.h"

namespace panel::testing {
namespace {

using Lines = std::vector<std::string>;

const char* const kJogPlus = "X1L100R200F1000P9999999UG";

// Closes the modal box that is about to open, once it has.
void closeModalSoon(QString* text = nullptr) {
  QTimer::singleShot(0, [text] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr) << "no modal box";
    if (text != nullptr) *text = box->text();
    box->close();
  });
}

// What takes the mouse from a held move button without a release reaching it.
struct Loss {
  const char* name;
  std::function<void(MotionFixture&, T55T65Control&)> happen;
  std::function<void(T55T65Control&)> undo;  // gives the button back before its late release
};

void PrintTo(const Loss& c, std::ostream* os) { *os << c.name; }

const Loss kLosses[] = {
    {"WindowDeactivated", [](MotionFixture& f, T55T65Control&) { f.activateOtherWindow(); },
     [](T55T65Control& p) {
       QApplication::setActiveWindow(&p);
       QCoreApplication::processEvents();
     }},
    {"ModalBoxOverThePanel",
     [](MotionFixture&, T55T65Control& p) {
       SetMessageHook({});
       closeModalSoon();
       ShowMessage(&p, QStringLiteral("another window"));
     },
     [](T55T65Control&) {}},
    // A window manager that keeps the focus where it is (focus-stealing
    // prevention) leaves the panel active under a modal window that blocks it:
    // the panel is blocked before any change of activation reaches it.
    {"ModalWindowWithoutActivation",
     [](MotionFixture&, T55T65Control& p) {
       auto* modal = new QWidget(nullptr, Qt::Window);
       modal->setObjectName(QStringLiteral("modalWithoutActivation"));
       modal->setAttribute(Qt::WA_DeleteOnClose);
       modal->setAttribute(Qt::WA_ShowWithoutActivating);
       modal->setWindowModality(Qt::ApplicationModal);
       modal->show();
       ASSERT_TRUE(p.isActiveWindow()) << "the modal window took the activation at once";
     },
     [](T55T65Control& p) {
       for (QWidget* w : QApplication::topLevelWidgets()) {
         if (w->objectName() == QStringLiteral("modalWithoutActivation")) w->close();
       }
       QApplication::setActiveWindow(&p);
       QCoreApplication::processEvents();
     }},
    {"ButtonHidden", [](MotionFixture&, T55T65Control& p) { p.btnMove[0]->hide(); },
     [](T55T65Control& p) { p.btnMove[0]->show(); }},
    {"ButtonDisabled", [](MotionFixture&, T55T65Control& p) { p.btnMove[0]->setEnabled(false); },
     [](T55T65Control& p) { p.btnMove[0]->setEnabled(true); }},
    {"DeactivatedThenHidden",
     [](MotionFixture& f, T55T65Control& p) {
       f.activateOtherWindow();
       p.btnMove[0]->hide();
     },
     [](T55T65Control& p) {
       p.btnMove[0]->show();
       QApplication::setActiveWindow(&p);
       QCoreApplication::processEvents();
     }},
};

class LostRelease : public MotionFixture, public ::testing::WithParamInterface<Loss> {
 protected:
  void SetUp() override {
    MotionFixture::SetUp();
    open();
  }
};

TEST_P(LostRelease, StopsAJogOnceAndSwallowsTheLateRelease) {
  press(0);
  ASSERT_TRUE(panel->btnMove[0]->isHeld());
  GetParam().happen(*this, *panel);
  EXPECT_TRUE(LinesMatch(writtenLines(), {kJogPlus, kTicks, "E", "%X1", "?X1"}));
  EXPECT_FALSE(panel->Timer1->isTicking());
  EXPECT_FALSE(panel->btnMove[0]->isHeld());
  EXPECT_FALSE(panel->btnMove[0]->isDown());

  GetParam().undo(*panel);
  clearTrace();
  release(0);  // the late release of the same hold
  EXPECT_TRUE(writtenLines().empty());

  // The next hold works as before.
  press(0);
  release(0);
  EXPECT_EQ(writtenLines(), (Lines{kJogPlus, "E", "%X1", "?X1"}));
}

TEST_P(LostRelease, StartsNoStepMove) {
  click(panel->optMoveStyle[1]);
  clearTrace();
  press(0);
  GetParam().happen(*this, *panel);
  GetParam().undo(*panel);
  release(0);
  EXPECT_TRUE(writtenLines().empty());
  EXPECT_FALSE(panel->bBusy);
}

INSTANTIATE_TEST_SUITE_P(Losses, LostRelease, ::testing::ValuesIn(kLosses),
                         [](const auto& row) { return std::string(row.param.name); });

class LostReleaseCases : public MotionFixture {
 protected:
  void SetUp() override {
    MotionFixture::SetUp();
    open();
  }
};

// The box of a rejected press takes the mouse while the press is still being
// handled; the stop follows once the press handler has returned.
TEST_F(LostReleaseCases, RejectedJogPressWithARealMessageBoxStopsOnceAfterThePress) {
  realMessageBoxes();
  panel->txtSpeed->setText(QStringLiteral("0"));
  QString shown;
  closeModalSoon(&shown);
  press(0);
  EXPECT_EQ(shown, QStringLiteral("Input of the driving speed is erroneous."));
  EXPECT_EQ(writtenLines(), (Lines{"E", "%X1", "?X1"}));
  release(0);
  EXPECT_EQ(writtenLines(), (Lines{"E", "%X1", "?X1"}));
}

// The close box sends no stop command of its own, but a jog held while the
// panel closes stops before the device goes offline.
TEST_F(LostReleaseCases, CloseRequestDuringAJogStopsItBeforeGoingOffline) {
  const auto device = panel->link().iDevice;
  press(0);
  EXPECT_TRUE(panel->close());
  EXPECT_TRUE(LinesMatch(writtenLines(), {kJogPlus, kTicks, "E", "%X1", "?X1"}));
  const auto traced = calls();
  ASSERT_GE(traced.size(), 2u);
  EXPECT_EQ(traced[traced.size() - 2], "ibonl(" + std::to_string(device) + ", 0)");
  EXPECT_EQ(traced.back().rfind("ibonl(", 0), 0u);
}

TEST_F(LostReleaseCases, CloseRequestDuringAStepPressSendsNothing) {
  click(panel->optMoveStyle[1]);
  clearTrace();
  press(0);
  EXPECT_TRUE(panel->close());
  EXPECT_TRUE(writtenLines().empty());
}

TEST_F(LostReleaseCases, AReleasedButtonReportsNoLoss) {
  press(0);
  release(0);
  clearTrace();
  activateOtherWindow();
  panel->btnMove[0]->hide();
  panel->btnMove[0]->setEnabled(false);
  panel->close();
  EXPECT_TRUE(writtenLines().empty());
}

TEST_F(LostReleaseCases, DestroyingThePanelUnderAHeldButtonCallsNoHandler) {
  press(0);
  ASSERT_TRUE(panel->btnMove[0]->isHeld());
  clearTrace();
  panel.reset();  // hides the held button while the panel is half destroyed
  for (const auto& line : writtenLines()) EXPECT_NE(line, "E");
}

}  // namespace
}  // namespace panel::testing
