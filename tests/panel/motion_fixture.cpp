#include "motion_fixture.h"

#include <QApplication>
#include <QRadioButton>
#include <QTest>

#include "panel/move_button.h"

namespace panel::testing {

ClockPump::ClockPump(timing::ManualClock& clock, std::chrono::milliseconds step, int maxPasses,
                     std::function<void()> exhausted) {
  timer_.setInterval(0);
  QObject::connect(&timer_, &QTimer::timeout,
                   [this, &clock, step, maxPasses, exhausted = std::move(exhausted)] {
                     clock.advance(step);
                     if (++passes_ < maxPasses) return;
                     timer_.stop();
                     if (exhausted) exhausted();
                   });
  timer_.start();
}

void MotionFixture::SetUp() {
  previousHook_ = SetMessageHook([this](QWidget*, const QString& text) { messages << text; });
}

void MotionFixture::TearDown() {
  panel.reset();
  otherWindow_.reset();
  SetMessageHook(previousHook_);
}

void MotionFixture::open(bool attach) {
  if (attach) attachController();
  createLoaded();
  panel->show();
  activatePanel();
  clearTrace();
}

void MotionFixture::activatePanel() {
  QApplication::setActiveWindow(panel.get());
  QCoreApplication::processEvents();
  ASSERT_TRUE(panel->isActiveWindow());
}

void MotionFixture::activateOtherWindow() {
  if (!otherWindow_) otherWindow_ = std::make_unique<QWidget>();
  otherWindow_->show();
  QApplication::setActiveWindow(otherWindow_.get());
  QCoreApplication::processEvents();
  ASSERT_FALSE(panel->isActiveWindow());
}

void MotionFixture::realMessageBoxes() { SetMessageHook({}); }

void MotionFixture::press(int index, Qt::MouseButton button) {
  QTest::mousePress(panel->btnMove[static_cast<std::size_t>(index)], button);
}

void MotionFixture::release(int index, Qt::MouseButton button) {
  QTest::mouseRelease(panel->btnMove[static_cast<std::size_t>(index)], button);
}

void MotionFixture::click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

void MotionFixture::selectMoveStyle(int index) {
  click(panel->optMoveStyle[static_cast<std::size_t>(index)]);
  ASSERT_EQ(panel->selectedMoveStyle(), index);
}

void MotionFixture::soon(std::function<void()> action) { QTimer::singleShot(0, std::move(action)); }

namespace {

// Matches lines[i..] against pattern[p..]; kTicks tries every number of
// refreshes it may stand for.
bool matchFrom(const std::vector<std::string>& lines, std::size_t i,
               const std::vector<std::string>& pattern, std::size_t p) {
  if (p == pattern.size()) return i == lines.size();
  if (pattern[p] != kTicks) {
    return i < lines.size() && lines[i] == pattern[p] && matchFrom(lines, i + 1, pattern, p + 1);
  }
  for (std::size_t j = i;; j += kRefreshX1.size()) {
    if (matchFrom(lines, j, pattern, p + 1)) return true;
    if (j + 1 >= lines.size() || lines[j] != kRefreshX1[0] || lines[j + 1] != kRefreshX1[1]) {
      return false;
    }
  }
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += "\n  " + line;
  return text;
}

}  // namespace

::testing::AssertionResult LinesMatch(const std::vector<std::string>& lines,
                                      const std::vector<std::string>& pattern) {
  if (matchFrom(lines, 0, pattern, 0)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "bus lines:" << joined(lines) << "\ndo not follow:" << joined(pattern);
}

}  // namespace panel::testing
