#pragma once

#include <cstdint>
#include <functional>

#include <QDialog>

#include "controller/entry_ranges.h"

class QKeyEvent;
class QLineEdit;
class QPushButton;

namespace panel {

// The small modal window in which the operator types a new value for the
// position counter of the selected axis. One dialog serves one opening: the
// caller creates it, runs exec(), reads OK and the entry, and discards it.
//
// Neither button is the default or the cancel button: Enter and Esc do
// nothing of their own; Space activates the focused button.
class DlgSetPosition final : public QDialog {
  Q_OBJECT

 public:
  // The main panel's numeric check of an entry against an inclusive range.
  using NumberCheckFn = std::function<bool(QLineEdit*, std::int32_t, std::int32_t)>;

  static constexpr std::int32_t kPositionLow = controller::entry_range::kNewPosition.low;
  static constexpr std::int32_t kPositionHigh = controller::entry_range::kNewPosition.high;
  static constexpr const char* kImproperPosition = "The value is improper to the position input.";

  explicit DlgSetPosition(NumberCheckFn numberCheck, QWidget* parent = nullptr);

  // True only once the operator's value has been accepted.
  bool OK = false;

  QLineEdit* txtNewPosition = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OKButton_Click();
  void CancelButton_Click();

  NumberCheckFn numberCheck_;
};

}  // namespace panel
