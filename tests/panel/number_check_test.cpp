// NumberCheck on the panel's entries: the four conditions over the ranges the
// handlers use, and focus and selection after a rejection.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "panel/message_box.h"
#include "panel/move_button.h"
#include "panel_fixture.h"

namespace panel::testing {
namespace {

struct Range {
  const char* name;
  std::int32_t low, high;
};
constexpr Range kInitialSpeed{"initial speed", 0, 9999};
constexpr Range kRateContinuous{"rate, continuous", 1, 9999};
constexpr Range kRateStep{"rate, step", 0, 9999};
constexpr Range kDrivingSpeed{"driving speed", 1, 240000};
constexpr Range kMovementAmount{"movement amount", 0, 9999999};
constexpr Range kNewPosition{"new position", -9999999, 9999999};

struct CheckRow {
  const char* text;
  Range range;
  bool accepted;
};

// Texts that read alike in every locale.
const CheckRow kRows[] = {
    {"1000", kDrivingSpeed, true},
    {"+1000", kDrivingSpeed, true},
    {" 1000 ", kDrivingSpeed, true},
    {"\t1000", kDrivingSpeed, true},
    {"1", kDrivingSpeed, true},
    {"240000", kDrivingSpeed, true},
    {"0", kDrivingSpeed, false},
    {"240001", kDrivingSpeed, false},
    {"", kInitialSpeed, false},
    {"", kNewPosition, false},
    {"   ", kInitialSpeed, false},
    {"0", kInitialSpeed, true},
    {"1000.0", kDrivingSpeed, false},
    {"1000.", kDrivingSpeed, false},
    {".5", kInitialSpeed, false},
    {"1E3", kDrivingSpeed, true},
    {"1e3", kDrivingSpeed, true},
    {"1D3", kDrivingSpeed, true},
    {"15E-1", kDrivingSpeed, true},    // value 1.5
    {"1E-1", kRateContinuous, false},  // value 0.1, below 1
    {"1E-1", kRateStep, true},
    {"1E", kDrivingSpeed, false},
    {"&H3E8", kDrivingSpeed, true},  // 1000
    {"&h3e8", kDrivingSpeed, true},
    {"&O17", kInitialSpeed, true},  // 15
    {"&H", kInitialSpeed, false},
    {"&HFFFF", kInitialSpeed, false},  // -1
    {"&HFFFF", kMovementAmount, false},
    {"&HFFFF", kNewPosition, true},
    {"&H1FFFFFFFF", kNewPosition, false},   // wider than 32 bits
    {"99999999999", kDrivingSpeed, false},  // no wrap-around
    {"99999999999", kNewPosition, false},
    {"-99999999999", kNewPosition, false},
    {"1E400", kNewPosition, false},  // beyond double range
    {"-1E400", kNewPosition, false},
    {"-1", kInitialSpeed, false},
    {"-1", kRateStep, false},
    {"-1", kMovementAmount, false},
    {"-1", kNewPosition, true},
    {"- 5", kNewPosition, false},  // no blank inside the number
    {"2 4 0", kDrivingSpeed, false},
    {"12abc", kDrivingSpeed, false},  // leading number 12, not numeric
    {"abc", kInitialSpeed, false},    // leading number 0, not numeric
    {"0x10", kInitialSpeed, false},
    {"+-5", kNewPosition, false},
    {"1 2", kDrivingSpeed, false},
    {"9999999", kMovementAmount, true},
    {"10000000", kMovementAmount, false},
    {"-9999999", kNewPosition, true},
    {"-10000000", kNewPosition, false},
    {"0100", kDrivingSpeed, true},
};

class NumberCheckTest : public PanelFixture {
 protected:
  void SetUp() override {
    attachController();
    createLoaded();
    panel->show();
  }
};

TEST_F(NumberCheckTest, AcceptsExactlyTheNumericTextsInRangeWithoutFullStop) {
  QLineEdit* entry = panel->txtSpeed;
  for (const CheckRow& row : kRows) {
    SCOPED_TRACE(::testing::Message() << '"' << row.text << "\" as " << row.range.name);
    panel->btnMove[1]->setFocus();
    entry->setText(QString::fromUtf8(row.text));
    entry->setCursorPosition(0);

    EXPECT_EQ(panel->NumberCheck(entry, row.range.low, row.range.high), row.accepted);

    EXPECT_EQ(entry->text(), QString::fromUtf8(row.text));  // never changed
    if (row.accepted) {
      EXPECT_EQ(panel->focusWidget(), panel->btnMove[1]);
      EXPECT_FALSE(entry->hasSelectedText());
    } else {
      EXPECT_EQ(panel->focusWidget(), entry);
      EXPECT_EQ(entry->selectionStart(), entry->text().isEmpty() ? -1 : 0);
      EXPECT_EQ(entry->selectedText(), entry->text());
    }
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(NumberCheckTest, DisabledEntryIsRejectedWithoutMovingTheFocus) {
  ASSERT_FALSE(panel->txtStep->isEnabled());  // continuous movement
  panel->txtStep->setText("abc");
  panel->btnMove[1]->setFocus();

  EXPECT_FALSE(panel->NumberCheck(panel->txtStep, 0, 9999999));
  EXPECT_EQ(panel->focusWidget(), panel->btnMove[1]);
  EXPECT_FALSE(panel->txtStep->hasSelectedText());
  EXPECT_EQ(panel->txtStep->text(), "abc");

  // The same text in the enabled entry moves the focus.
  panel->optMoveStyle_Click(1);
  EXPECT_FALSE(panel->NumberCheck(panel->txtStep, 0, 9999999));
  EXPECT_EQ(panel->focusWidget(), panel->txtStep);
}

TEST_F(NumberCheckTest, NoEntryIsRejected) { EXPECT_FALSE(panel->NumberCheck(nullptr, 0, 1)); }

TEST_F(NumberCheckTest, FocusAndSelectionSurviveTheCallersMessageBox) {
  panel->txtRate->setText("12abc");
  ASSERT_FALSE(panel->NumberCheck(panel->txtRate, 1, 9999));
  bool shown = false;
  QTimer::singleShot(0, [&shown] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown = true;
      box->button(QMessageBox::Ok)->click();
    }
  });
  ShowMessage(panel.get(), "Input of the acceleration rate is erroneous.");

  EXPECT_TRUE(shown);
  EXPECT_EQ(panel->focusWidget(), panel->txtRate);
  EXPECT_EQ(panel->txtRate->selectedText(), "12abc");
}

}  // namespace
}  // namespace panel::testing
