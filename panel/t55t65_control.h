#pragma once

#include <QWidget>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "controller/controller_link.h"
#include "controller/link_host.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTextEdit;

namespace gpib {
class Driver;
}

namespace panel {

class HandlerScope;
class IntervalTimer;
class MoveButton;
class StandstillWatch;

// The main window: the operator's settings, the status and position display,
// and the move, stop, position-setting and close buttons. It owns the program's
// one ControllerLink and serves as the link's host.
//
// Object names of the controls are their member names; the members of the
// indexed groups are named with the index in parentheses: "btnMove(0)",
// "btnMove(1)", "optMoveStyle(0)" ... "optMoveStyle(2)".
class T55T65Control : public QWidget, private controller::LinkHost {
  Q_OBJECT
 public:
  explicit T55T65Control(gpib::Driver& driver, QWidget* parent = nullptr);
  ~T55T65Control() override;

  controller::ControllerLink& link() { return link_; }

  // A step or origin move is being waited for.
  bool bBusy = false;
  // STOP was pressed since the last press of a move button.
  bool bStop = false;

  // Controls, named as the operator documentation names them.
  QGroupBox* Frame1 = nullptr;
  QGroupBox* Frame2 = nullptr;
  QGroupBox* Frame3 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Label6 = nullptr;
  QLabel* Label8 = nullptr;
  QLabel* Label9 = nullptr;
  QLabel* Label10 = nullptr;
  QLabel* Label11 = nullptr;
  QLabel* Label12 = nullptr;
  QLineEdit* txtPosition = nullptr;  // read-only
  QTextEdit* txtStatus = nullptr;    // read-only, wraps: read with toPlainText()
  QPushButton* btnClose = nullptr;
  QPushButton* btnSetPosition = nullptr;
  std::array<MoveButton*, 2> btnMove{};  // 0: plus direction, 1: minus direction
  QPushButton* btnStop = nullptr;
  QComboBox* cmbBoardNumber = nullptr;
  QComboBox* cmbAddress = nullptr;
  QComboBox* cmbAxis = nullptr;
  QLineEdit* txtLSpeed = nullptr;
  QLineEdit* txtRate = nullptr;
  QLineEdit* txtSpeed = nullptr;
  std::array<QRadioButton*, 3> optMoveStyle{};  // continuous, step, origin return
  QLineEdit* txtStep = nullptr;
  QComboBox* cmbOrg = nullptr;
  IntervalTimer* Timer1 = nullptr;  // each tick runs RefreshDisplay
  // After STOP, refreshes every 200 ms until the axis stands still.
  StandstillWatch* standstill = nullptr;

  // Item number of the selected axis (1 to 4); 1 while cmbAxis has no selection.
  int selectedAxis() const;
  // Item number of the selected origin type (0 to 3); 0 while cmbOrg has none.
  int selectedOriginType() const;
  // Index of the selected drive method (0 to 2); -1 while none is selected.
  int selectedMoveStyle() const;

  // The start-up: flags and descriptors cleared, then the default axis, board
  // and address selected (which connects), then the entry and drive-method
  // defaults; Timer1 left stopped. Runs before the window is shown.
  void load();

  // Enables or disables the setting and move controls (not the speed entries,
  // STOP, Close or the read-only boxes).
  void EnableControls(bool enabled);

  // True when the text of `ctlText` is a numeric text without a full stop whose
  // value lies in lLow..lHigh. On False the entry has the focus with its whole
  // text selected - unless it cannot take the focus (disabled or hidden): then
  // focus and selection stay as they were. The caller shows its message.
  bool NumberCheck(QLineEdit* ctlText, std::int32_t lLow, std::int32_t lHigh);

  // Queries status and position of the selected axis and shows them.
  void RefreshDisplay();

  // Selection handlers (selection_handlers.cpp).
  void cmbBoardNumber_Click();
  void cmbAddress_Click();
  void cmbAxis_Click();
  void optMoveStyle_Click(int index);

  // Motion handlers (motion_handlers.cpp).
  void btnMove_MouseDown(int index);
  void btnMove_MouseUp(int index);
  // A held move button lost the mouse without its release (MoveButton::mouseLost).
  void btnMove_MouseLost(int index);
  void btnStop_Click();
  void btnClose_Click();
  void btnSetPosition_Click();

  // The program is asked to end from outside (orderly_end.cpp): a modal window
  // of the panel is closed unconfirmed, a step or origin move being waited for
  // is stopped with the stop command, and the panel closes through the close
  // rule, which stops a held jog first and then takes the device and the
  // board offline. At rest only the two go offline.
  void EndInOrder();
  // The display is gone and the program is about to end (orderly_end.cpp): a
  // step or origin move being waited for or a held jog is stopped with the
  // stop command, and the device and the board go offline, on the bus alone.
  void EndOnBusAlone();

  // Replaces the pause of the listener probe (a real sleep by default); tests
  // advance a manual clock instead.
  void setPause(std::function<void(std::chrono::milliseconds)> pause);

 signals:
  // The panel has closed (a close request passed the close rule). The program
  // ends on it.
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  friend class HandlerScope;

  enum class Face { ButtonFace, WindowBackground };

  void createControls();
  void setTabOrder();
  void connectEvents();
  void applyColours();
  void setFace(QWidget* control, Face face);
  void connectionHandler();
  void selectFromCode(QComboBox* list, int index, void (T55T65Control::*handler)());
  void leaveHandler();
  // A move button is held in continuous movement: a jog runs (motion_handlers.cpp).
  bool jogHeld() const;

  // controller::LinkHost
  void setStatusText(const std::string& text) override;
  void setCloseEnabled(bool enabled) override;
  int selectedBoardItemData() const override;
  bool stopRequested() const override;
  void processEvents(std::chrono::milliseconds maxWait) override;
  void pause(std::chrono::milliseconds duration) override;

  controller::ControllerLink link_;
  std::function<void(std::chrono::milliseconds)> pause_;
  int handlerDepth_ = 0;
  bool closeHeld_ = false;
};

}  // namespace panel
