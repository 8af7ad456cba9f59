#include "tests/fault/panel_rig.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QTimer>
#include <array>
#include <chrono>
#include <memory>

#include "panel/dlg_set_position.h"
#include "panel/interval_timer.h"
#include "panel/standstill_watch.h"
#include "panel/t55t65_control.h"
#include "timing/clock.h"
#include "sim/simulated_bus.h"
#include "tests/fault/bus_bench.h"

namespace fault {
namespace {

using Call = sim::SimulatedBus::Call;
using std::chrono::milliseconds;

// Time in the panel's waits runs on the manual clock, by passes: each SRQ
// test of a wait stands for one pass of the pump, after which 1 ms has
// passed (a pass waits at most that long for an event). Timer1 and the
// standstill watch's timer tick on the same clock: their own real-time ticks
// are muted and due ticks are posted as events, so that every run makes the
// same driver calls as the one before.
// STOP comes as a click posted into the wait at the scripted pass.
class PanelDriver {
 public:
  PanelDriver(panel::T55T65Control& panel, timing::ManualClock& clock, CallTrigger& trigger)
      : panel_(panel), clock_(clock), timers_{{{panel.Timer1}, {&panel.standstill->timer()}}} {
    for (ClockedTimer& t : timers_) t.timer->blockSignals(true);
    trigger.onCall([this](const CallRecord& c) { onCall(c); });
    // A timer that is always due: every pass of the pump finds an event to
    // run and none waits for real time.
    busy_.start(0);
  }

  void startWait() {
    pass_ = 0;
    ++waits_;
  }
  void stopAtPass(long pass) { stopAtPass_ = pass; }
  bool hung() const { return hung_; }
  long waits() const { return waits_; }

 private:
  void onCall(const CallRecord& c) {
    if (c.call == Call::kIbwrt && c.line.starts_with('?')) {
      // The position box shows every refresh's text, also an unchanged one.
      const QSignalBlocker quiet(panel_.txtPosition);
      panel_.txtPosition->clear();
    }
    for (ClockedTimer& t : timers_) {
      const bool ticking = t.timer->isTicking();
      if (ticking && !t.ticking) t.nextTick = clock_.now() + milliseconds(t.timer->interval());
      t.ticking = ticking;
    }
    if (c.call != Call::kIbwait) return;

    clock_.advance(milliseconds(1));
    ++pass_;
    if (pass_ == stopAtPass_) post([this] { panel_.btnStop->click(); });
    if (pass_ == kPassLimit) {
      hung_ = true;
      post([this] { panel_.btnStop_Click(); });
    }
    for (ClockedTimer& t : timers_) {
      if (!t.ticking || clock_.now() < t.nextTick) continue;
      t.nextTick = clock_.now() + milliseconds(t.timer->interval());
      post([timer = t.timer] {
        const QSignalBlocker unmuted(timer);
        timer->blockSignals(false);
        emit timer->tick();
      });
    }
  }

  template <typename F>
  void post(F action) {
    QMetaObject::invokeMethod(&panel_, std::move(action), Qt::QueuedConnection);
  }

  static constexpr long kPassLimit = 200'000;

  panel::T55T65Control& panel_;
  timing::ManualClock& clock_;
  QTimer busy_;
  long pass_ = 0;
  long stopAtPass_ = 0;
  bool hung_ = false;
  long waits_ = 0;
  struct ClockedTimer {
    panel::IntervalTimer* timer;
    bool ticking = false;
    timing::Clock::Duration nextTick{};
  };
  std::array<ClockedTimer, 2> timers_;
};

// The dialog, once open, gets -500 typed and OK clicked.
void acceptPositionSoon(panel::T55T65Control& panel) {
  QTimer::singleShot(0, &panel, [&panel] {
    auto* dialog = panel.findChild<panel::DlgSetPosition*>();
    if (dialog == nullptr) return;
    dialog->txtNewPosition->setText("-500");
    dialog->OKButton->click();
  });
}

}  // namespace

RunRecord RunOnPanel(const SessionScript& script, long faultAt, FaultKind kind) {
  BusBench bench(faultAt, kind);
  timing::ManualClock& clock = bench.clock;
  CallTrigger& trigger = bench.trigger;

  RunRecord run;
  {
    panel::T55T65Control panel(trigger);
    panel.setPause([&clock](milliseconds d) { clock.advance(d); });
    PanelDriver driver(panel, clock, trigger);
    driver.stopAtPass(script.stopAfterPasses);
    QObject::connect(panel.txtStatus, &QTextEdit::textChanged, [&] {
      run.statusShown.push_back(
          {trigger.callCount(), panel.txtStatus->toPlainText().toStdString()});
    });
    QObject::connect(panel.txtPosition, &QLineEdit::textChanged, [&](const QString& text) {
      run.positionShown.push_back({trigger.callCount(), text.toStdString()});
    });
    QObject::connect(&panel, &panel::T55T65Control::closed, [&run] { run.closed = true; });

    for (Step step : script.steps) {
      switch (step) {
        case Step::kLoad:
          panel.load();
          panel.show();
          break;
        case Step::kSelectAxis2:
          panel.cmbAxis->setCurrentIndex(1);
          break;
        case Step::kStepMovement:
          panel.optMoveStyle[1]->setChecked(true);
          break;
        case Step::kOriginReturn:
          panel.optMoveStyle[2]->setChecked(true);
          break;
        case Step::kShortStep:
          panel.txtStep->setText("10");
          break;
        case Step::kFarStep:
          panel.txtStep->setText("9999999");
          break;
        case Step::kStopInWait:
          driver.stopAtPass(kStopInWaitPass);
          break;
        case Step::kPressPlus:
          panel.btnMove_MouseDown(0);
          break;
        case Step::kPressMinus:
          panel.btnMove_MouseDown(1);
          break;
        case Step::kReleasePlus:
        case Step::kReleaseMinus:
          driver.startWait();
          panel.btnMove_MouseUp(step == Step::kReleasePlus ? 0 : 1);
          if (panel.bStop) ++run.waitsEndedByStop;
          run.lockedAfterWait |= !panel.btnClose->isEnabled() || !panel.cmbAxis->isEnabled() ||
                                 !panel.btnSetPosition->isEnabled();
          break;
        case Step::kSetPosition:
          acceptPositionSoon(panel);
          panel.btnSetPosition_Click();
          break;
        case Step::kCloseBox:
          panel.close();
          break;
        case Step::kCloseButton:
          panel.btnClose->click();  // as the operator clicks it: only when enabled
          break;
      }
    }
    run.hung = driver.hung() || trigger.limitReached();
    run.waits = driver.waits();
  }
  run.calls = trigger.calls();
  run.openDescriptors = bench.bus.openDescriptors();
  return run;
}

}  // namespace fault
