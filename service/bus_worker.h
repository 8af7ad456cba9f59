#pragma once

#include <string>
#include <vector>

#include "controller/controller_link.h"
#include "controller/link_host.h"
#include "gpib/driver.h"
#include "service/bus_thread.h"
#include "service/shared_state.h"
#include "service/snapshot_notifier.h"
#include "service/service_types.h"
#include "timing/clock.h"

namespace service::detail {

// The link's view of its host: the service has no window. Connection
// failure texts are kept for the snapshots; the listener probe's pause passes
// on the service's clock, and the stops asked of the other services on the
// bus go out at its start and at its end.
class ServiceHost final : public controller::LinkHost {
 public:
  ServiceHost(timing::Clock& clock, int boardIndex, BusThread& bus, const BusMember& self)
      : clock_(clock), boardIndex_(boardIndex), bus_(bus), self_(self) {}

  void setStatusText(const std::string& status) override { connectionText = status; }
  void setCloseEnabled(bool) override {}
  int selectedBoardItemData() const override { return boardIndex_; }
  bool stopRequested() const override { return false; }
  void processEvents(std::chrono::milliseconds) override {}
  void pause(std::chrono::milliseconds duration) override {
    bus_.serveOtherStops(self_);
    clock_.sleepFor(duration);
    bus_.serveOtherStops(self_);
  }

  std::string connectionText;

 private:
  timing::Clock& clock_;
  int boardIndex_;
  BusThread& bus_;
  const BusMember& self_;
};

// The bus thread's side of one service: the link and every driver call,
// the queued work, the waits for the end of a move, the refreshes and the
// snapshots they publish. Runs on the one thread that calls it: its bus's
// BusThread, or the caller of driven mode.
class BusWorker final : public BusMember {
 public:
  BusWorker(gpib::Driver& driver, int boardIndex, int address, timing::Clock& clock,
            const ServiceTiming& timing, SharedState& shared, SnapshotNotifier& notifier,
            BusThread& bus);

  // Opens the device and reads every axis.
  void openDevice();
  // On the bus thread, once attached: opens the device, then tells start()
  // that it is open.
  void open() override;
  // Driven mode: runs until `duration` of clock time has passed, passing idle
  // time with the clock's sleepFor.
  void drive(Duration duration);
  // The orderly end: the stop command when anything moves, then the device
  // and the board go offline.
  void finish() override;

  // One piece of due work; false when nothing was due.
  bool pass() override;
  // When the next piece of work falls due.
  Duration nextDue() override;
  // A stop is asked and not yet tried, or a jog's keep-alive has run out:
  // the stop goes ahead of the work of every service on the bus.
  bool stopRequested() const override;

 private:
  // How a refresh treats the wait of its axis.
  enum class WaitRule {
    kKeep,           // a timer refresh: only a long standstill ends the wait
    kEndIfStanding,  // the controller reported the end of a move
    kEnd,            // the wait is over, whatever the axis reads
  };

  AxisSnapshot stamp(AxisState& state);
  void publish(int axis);
  void refresh(int axis, WaitRule rule);
  static void endMotion(AxisState& state);
  // A jog whose command went out and whose keep-alive has run out at `now`.
  static bool jogOverdue(const AxisState& state, Duration now);
  std::vector<int> waitingAxes();
  bool othersMove(const std::vector<int>& except);
  void motionEndReported();
  void requestsPolledAway(int newAxis);
  void testMotionEnd();
  // What a failed write of the link says: the transmission error, or why
  // the device is not open.
  std::string writeFailure() const;
  // An exchange failed: the controller does not answer; every axis shows
  // `reason` as a bus error until it is read again.
  void linkLost(const std::string& reason);
  // Writes the pending stop; when it went out every motion ends (the axes
  // that moved are added to `moved`), then its waiting callers learn the
  // verdict. When it fails the stop stays pending.
  bool writeStop(std::vector<int>& moved);
  void sendStop();
  void stopMotionFoundAtStart();
  // After the stop went out: every motion ends, and the motions queued before
  // the stop was asked are dropped.
  void endEveryMotion(std::vector<int>& moved);
  static std::vector<std::string> motionLines(const Work& work);
  // Whether writeLines tells the caller of a write that went out, or only of
  // one that failed (the caller then settles the ticket itself).
  enum class Settle { kAlways, kFailureOnly };
  bool writeLines(const std::vector<std::string>& lines, const Ticket& ticket,
                  Settle settle = Settle::kAlways);
  void startMotion(const Work& work);
  void run(const Work& work);
  // A stop waits, this service's or another's on the bus: the work under
  // way goes no further than it must.
  bool stopWaiting() const;

  int board_;
  int address_;
  timing::Clock& clock_;
  const ServiceTiming& timing_;
  SharedState& shared_;
  SnapshotNotifier& notifier_;
  ServiceHost host_;
  controller::ControllerLink link_;
  BusThread& bus_;
  Duration nextSrqTest_{0};
  bool openedOnce_ = false;
};

}  // namespace service::detail
