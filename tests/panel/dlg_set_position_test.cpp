/*
 * Tests the position dialog twice over: alone, for its layout, focus and keys, and through the
 * panel's Position setting button, down to the lines written to the controller. The button's click
 * does not return while the modal dialog is open, so setPosition queues the work on the dialog
 * beforehand and the dialog's event loop runs it. That work copies what it sees into locals,
 * because the dialog does not outlive its opening. After the click returns, the tests compare
 * those locals with the written lines, the messages and the simulated controller's position.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "motion_fixture.h"
#include "panel/dlg_set_position.h"
#include "panel/message_box.h"

namespace panel::testing {
namespace {

using Lines = std::vector<std::string>;

const QString kImproper = QStringLiteral("The value is improper to the position input.");

// Null both when no modal window is open and when the active one is of another kind, so callers
// need only one check.
DlgSetPosition* openDialog() {
  return qobject_cast<DlgSetPosition*>(QApplication::activeModalWidget());
}

// --- the window on its own ----------------------------------------------

class DialogWindow : public ::testing::Test {
 protected:
  // The check handed to the dialog accepts every entry, which keeps these tests independent of the
  // rules for valid positions.
  DialogWindow() : dialog([](QLineEdit*, std::int32_t, std::int32_t) { return true; }) {}
  DlgSetPosition dialog;
};

TEST_F(DialogWindow, HasItsCaptionFrameAndPlace) {
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Input position"));
  const Qt::WindowFlags flags = dialog.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowContextHelpButtonHint);
  // Equal minimum and maximum sizes are what keep the window from being resized.
  EXPECT_EQ(dialog.minimumSize(), QSize(194, 81));
  EXPECT_EQ(dialog.maximumSize(), QSize(194, 81));
  dialog.show();
  // At 15 twips to the pixel, 7230 / 15 = 482 and 9045 / 15 = 603.
  EXPECT_EQ(dialog.geometry(), QRect(482, 603, 194, 81));  // 7230, 9045 twips
  EXPECT_EQ(dialog.font(), PanelFont());
  EXPECT_FALSE(dialog.OK);
}

TEST_F(DialogWindow, ControlsStandWhereTheyBelong) {
  struct Row {
    QWidget* control;
    QString text;
    QRect rect;
  };
  const Row rows[] = {
      {dialog.txtNewPosition, QStringLiteral("0"), QRect(56, 16, 89, 25)},
      {dialog.OKButton, QStringLiteral("OK"), QRect(8, 48, 81, 25)},
      {dialog.CancelButton, QStringLiteral("Close"), QRect(104, 48, 81, 25)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.toStdString());
    EXPECT_EQ(row.control->geometry(), row.rect);
    // The cast tells the entry from the buttons, as the two kinds have different properties to
    // check.
    if (auto* edit = qobject_cast<QLineEdit*>(row.control)) {
      EXPECT_EQ(edit->text(), row.text);
      EXPECT_TRUE(edit->alignment() & Qt::AlignRight);
      EXPECT_FALSE(edit->isReadOnly());
    } else {
      auto* button = qobject_cast<QPushButton*>(row.control);
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->text(), row.text);
      // Both properties must be off, or Qt could let Enter press a button in a dialog.
      EXPECT_FALSE(button->isDefault());
      EXPECT_FALSE(button->autoDefault());
    }
  }
}

TEST_F(DialogWindow, OpensOnOkAndTabsToCloseThenTheEntry) {
  dialog.show();
  // Focus is reported only for the active window, so the window is activated and the pending
  // events handled before the first key.
  QApplication::setActiveWindow(&dialog);
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), dialog.OKButton);
  // Three tabs lead back to OK, which shows that the cycle holds no other control.
  const QWidget* expected[] = {dialog.CancelButton, dialog.txtNewPosition, dialog.OKButton};
  for (const QWidget* next : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next);
  }
}

// QDialog closes on Esc by default, so the dialog has to suppress that. Each key is tried from
// each of the three controls because the focused widget receives it first.
TEST_F(DialogWindow, EnterAndEscDoNothing) {
  dialog.show();
  QApplication::setActiveWindow(&dialog);
  QCoreApplication::processEvents();
  for (QWidget* focus :
       {static_cast<QWidget*>(dialog.OKButton), static_cast<QWidget*>(dialog.CancelButton),
        static_cast<QWidget*>(dialog.txtNewPosition)}) {
    focus->setFocus();
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
      SCOPED_TRACE(focus->metaObject()->className() + std::to_string(key));
      QTest::keyClick(focus, key);
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_FALSE(dialog.OK);
    }
  }
}

// --- the Position setting button ------------------------------------------

class SetPositionTest : public MotionFixture {
 protected:
  // Clicks Position setting; `operate` works the dialog once it is open and
  // must leave it hidden or closed.
  void setPosition(const std::function<void(DlgSetPosition&)>& operate) {
    bool opened = false;
    soon([&] {
      DlgSetPosition* dialog = openDialog();
      opened = dialog != nullptr;
      if (dialog == nullptr) return;
      operate(*dialog);
      // A dialog left open would keep the click below from returning and hang the run, so it is
      // reported as a failure and then closed.
      if (dialog->isVisible()) {
        ADD_FAILURE() << "the dialog is still open";
        dialog->CancelButton->click();
      }
    });
    // Returns only after the dialog has closed, so the locals captured by reference are still
    // alive while the queued work runs.
    click(panel->btnSetPosition);
    ASSERT_TRUE(opened) << "no dialog opened";
  }
};

struct TypedPosition {
  const char* typed;
  const char* line;      // nullptr: rejected
  const char* position;  // the Position box afterwards
};

// Found by GoogleTest through overload lookup, so a failing row is printed as its typed text and
// not as raw bytes.
void PrintTo(const TypedPosition& c, std::ostream* os) { *os << '"' << c.typed << '"'; }

class TypedPositionTest : public SetPositionTest,
                          public ::testing::WithParamInterface<TypedPosition> {};

TEST_P(TypedPositionTest, AcceptedValuesAreSetAndShownOnce) {
  const TypedPosition& c = GetParam();
  open();
  bool stayedOpen = false;
  bool entryFocused = false;
  // Starts true, so that the rejected rows pass only if the dialog really reports false.
  bool okAfter = true;
  setPosition([&](DlgSetPosition& dialog) {
    dialog.txtNewPosition->setText(QString::fromLatin1(c.typed));
    click(dialog.OKButton);
    // Read before Close is clicked, since afterwards the dialog is hidden in either case.
    stayedOpen = dialog.isVisible();
    // After a rejection the entry has the focus with its whole text selected, so that typing
    // replaces it.
    entryFocused = dialog.focusWidget() == dialog.txtNewPosition &&
                   dialog.txtNewPosition->selectedText() == dialog.txtNewPosition->text();
    okAfter = dialog.OK;
    if (stayedOpen) click(dialog.CancelButton);
  });
  if (c.line != nullptr) {
    EXPECT_FALSE(stayedOpen);
    EXPECT_TRUE(messages.isEmpty());
    // The whole list is compared: one set command followed by one refresh, so a repeated refresh
    // would fail too.
    EXPECT_EQ(writtenLines(), (Lines{c.line, "%X1", "?X1"}));
    EXPECT_EQ(positionText(), c.position);
  } else {
    EXPECT_TRUE(stayedOpen);
    EXPECT_FALSE(okAfter);
    EXPECT_TRUE(entryFocused);
    EXPECT_EQ(messages, QStringList{kImproper});
    EXPECT_TRUE(writtenLines().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, TypedPositionTest,
    ::testing::Values(
        TypedPosition{"0", "X1S0", "0"}, TypedPosition{"-9999999", "X1SL-9999999", "-9999999"},
        TypedPosition{"9999999", "X1S9999999", "9999999"}, TypedPosition{" 500 ", "X1S500", "500"},
        TypedPosition{"25E-1", "X1S2", "2"},  // halves go to the even neighbour
        TypedPosition{"35E-1", "X1S4", "4"}, TypedPosition{"&HFFFF", "X1SL-1", "-1"},
        TypedPosition{"10000000", nullptr, nullptr}, TypedPosition{"-10000000", nullptr, nullptr},
        TypedPosition{"12.5", nullptr, nullptr}, TypedPosition{"", nullptr, nullptr},
        TypedPosition{"12abc", nullptr, nullptr}));

TEST_F(SetPositionTest, OkAtOnceSetsZero) {
  open();
  // A value in the panel's step box must not find its way into the dialog, which still starts at
  // 0.
  panel->txtStep->setText(QStringLiteral("7"));
  setPosition([&](DlgSetPosition& dialog) { click(dialog.OKButton); });
  EXPECT_EQ(writtenLines(), (Lines{"X1S0", "%X1", "?X1"}));
  EXPECT_EQ(controller->position(0), 0);
}

TEST_F(SetPositionTest, SetsTheSelectedAxis) {
  open();
  panel->cmbAxis->setCurrentIndex(3);
  // Drops whatever choosing the axis wrote, so only the dialog's own lines are compared.
  clearTrace();
  setPosition([&](DlgSetPosition& dialog) {
    dialog.txtNewPosition->setText(QStringLiteral("-500"));
    click(dialog.OKButton);
  });
  EXPECT_EQ(writtenLines(), (Lines{"W1SL-500", "%W1", "?W1"}));
  EXPECT_EQ(controller->position(3), -500);
}

struct Dismissal {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  std::function<void(DlgSetPosition&)> dismiss;
};

class DismissTest : public SetPositionTest, public ::testing::WithParamInterface<Dismissal> {};

// The entry 12.5 is refused first, which leaves one message and the dialog open. Then a valid 100
// is typed but never confirmed, so dismissing the dialog must discard it.
TEST_P(DismissTest, SendsNothingAlsoAfterARejectedEntry) {
  open();
  bool okAtEnd = true;
  setPosition([&](DlgSetPosition& dialog) {
    dialog.txtNewPosition->setText(QStringLiteral("12.5"));
    click(dialog.OKButton);
    dialog.txtNewPosition->setText(QStringLiteral("100"));
    GetParam().dismiss(dialog);
    okAtEnd = dialog.OK;
  });
  EXPECT_FALSE(okAtEnd);
  EXPECT_EQ(messages, QStringList{kImproper});
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(openDialog(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Ways, DismissTest,
                         ::testing::Values(Dismissal{"CloseButton",
                                                     [](DlgSetPosition& d) {
                                                       QTest::mouseClick(d.CancelButton,
                                                                         Qt::LeftButton);
                                                     }},
                                           Dismissal{"CloseBox",
                                                     [](DlgSetPosition& d) { d.close(); }}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SetPositionTest, EveryOpeningStartsAfreshWithZero) {
  open();
  QPointer<DlgSetPosition> first;
  setPosition([&](DlgSetPosition& dialog) {
    // QPointer turns null when its object is destroyed, so the check after the click proves that
    // the dialog was deleted and not just hidden.
    first = &dialog;
    dialog.txtNewPosition->setText(QStringLiteral("123"));
    click(dialog.CancelButton);
  });
  EXPECT_TRUE(first.isNull()) << "the dialog outlived its opening";
  QString text;
  bool ok = true;
  bool focusOnOk = false;
  setPosition([&](DlgSetPosition& dialog) {
    text = dialog.txtNewPosition->text();
    ok = dialog.OK;
    focusOnOk = dialog.focusWidget() == dialog.OKButton;
    click(dialog.CancelButton);
  });
  EXPECT_EQ(text, QStringLiteral("0"));
  EXPECT_FALSE(ok);
  EXPECT_TRUE(focusOnOk);
  EXPECT_TRUE(calls().empty());
}

TEST_F(SetPositionTest, WithNoDeviceOpenTheButtonDoesNothing) {
  open(/*attach=*/false);
  ASSERT_EQ(panel->link().iDevice, 0);
  QWidget* modal = nullptr;
  // Closes any modal window that does appear, so a wrong opening fails the test instead of
  // blocking it.
  soon([&] {
    modal = QApplication::activeModalWidget();
    if (modal != nullptr) modal->close();
  });
  click(panel->btnSetPosition);
  // With no dialog there is no nested event loop, so the queued check has to be run here, before
  // modal is examined.
  QCoreApplication::processEvents();
  EXPECT_EQ(modal, nullptr);
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(messages.isEmpty());
}

}  // namespace
}  // namespace panel::testing
