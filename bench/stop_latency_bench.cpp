// Time from a click on STOP to the stop command on the bus, on the simulated
// controller: while a jog runs, and while a step move is waited for. The click
// is posted as mouse events and reaches the button through the event loop -
// the application's own, or the pump of the wait - as an operator's would.
// During the wait the click comes from another thread, as input from the
// display does, once the wait has settled, at every phase of the pump's wait
// for events.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "bench/qt_benchmark_main.h"
#include "bench/stop_watch_driver.h"
#include "gpib/driver.h"
#include "panel/move_button.h"
#include "panel/t55t65_control.h"
#include "timing/clock.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::StopWatchDriver;

// The loaded panel on the simulated bus. Time on the bus stands still, so a
// step move never ends by itself: only STOP ends its wait.
struct Bench {
  Bench() : bus(clock), watch(bus) {
    bus.attachDevice(0, 7, std::make_shared<sim::VirtualController>(clock));
    panel = std::make_unique<panel::T55T65Control>(watch);
    panel->setPause([this](std::chrono::milliseconds d) { clock.advance(d); });
    panel->load();
    panel->show();
    stopAt = QPointF(panel->btnStop->rect().center());
    stopGlobal = QPointF(panel->btnStop->mapToGlobal(stopAt.toPoint()));
  }

  // A left click on STOP as the two mouse events the display would send.
  struct Click {
    QMouseEvent* press;
    QMouseEvent* release;
  };
  Click makeStopClick() const {
    return {new QMouseEvent(QEvent::MouseButtonPress, stopAt, stopGlobal, Qt::LeftButton,
                            Qt::LeftButton, Qt::NoModifier),
            new QMouseEvent(QEvent::MouseButtonRelease, stopAt, stopGlobal, Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier)};
  }
  // Posts the click (from any thread); the event loop delivers it.
  Clock::time_point post(Click click) {
    const Clock::time_point posted = Clock::now();
    QCoreApplication::postEvent(panel->btnStop, click.press);
    QCoreApplication::postEvent(panel->btnStop, click.release);
    return posted;
  }

  timing::ManualClock clock;
  sim::SimulatedBus bus;
  StopWatchDriver watch;
  std::unique_ptr<panel::T55T65Control> panel;
  QPointF stopAt;
  QPointF stopGlobal;
};

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

void BM_StopDuringJog(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    QTest::mousePress(b.panel->btnMove[0], Qt::LeftButton);  // the jog runs
    b.watch.forget();
    const Clock::time_point clicked = b.post(b.makeStopClick());
    while (!b.watch.stopWritten()) QCoreApplication::processEvents();
    state.SetIterationTime(secondsBetween(clicked, *b.watch.stopWritten()));
    QTest::mouseRelease(b.panel->btnMove[0], Qt::LeftButton);
  }
}
BENCHMARK(BM_StopDuringJog)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The wait's first passes repaint the controls that the move has just
// locked; the click comes after kSettledPasses passes, then after a delay
// that steps through one pump wait (1 ms) in kPhases steps.
void BM_StopDuringStepWait(benchmark::State& state) {
  constexpr long kSettledPasses = 5;
  constexpr int kPhases = 16;
  Bench b;
  QTest::mouseClick(b.panel->optMoveStyle[1], Qt::LeftButton);
  int phase = 0;
  for (auto _ : state) {
    b.watch.forget();
    const long passesBefore = b.watch.srqTests.load();
    const auto delay = std::chrono::microseconds(1000 * phase / kPhases);
    phase = (phase + 1) % kPhases;
    Clock::time_point clicked{};
    std::thread mouse([&b, &clicked, passesBefore, delay, click = b.makeStopClick()] {
      while (b.watch.srqTests.load() < passesBefore + kSettledPasses) std::this_thread::yield();
      std::this_thread::sleep_for(delay);
      clicked = b.post(click);
    });
    QTest::mousePress(b.panel->btnMove[0], Qt::LeftButton);
    QTest::mouseRelease(b.panel->btnMove[0], Qt::LeftButton);  // returns when STOP ended the wait
    mouse.join();
    const std::optional<Clock::time_point> written = b.watch.stopWritten();
    if (!written || *written < clicked) {
      state.SkipWithError("the wait ended without the stop command");
      break;
    }
    state.SetIterationTime(secondsBetween(clicked, *written));
  }
}
BENCHMARK(BM_StopDuringStepWait)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunWidgetBenchmarks(argc, argv); }
