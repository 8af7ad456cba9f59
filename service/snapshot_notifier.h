#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "service/service_types.h"

namespace service {

// Hands the service's snapshots to its listeners. Without a thread of its
// own, post() calls them on the posting thread; with one, post() leaves the
// snapshot for that thread and returns at once. A listener slower than the
// snapshots come gets the latest of each axis: per axis, a snapshot not yet
// delivered is replaced by a newer one (the sequence numbers show the gap).
class SnapshotNotifier {
 public:
  SnapshotNotifier() = default;
  ~SnapshotNotifier();
  SnapshotNotifier(const SnapshotNotifier&) = delete;
  SnapshotNotifier& operator=(const SnapshotNotifier&) = delete;

  int subscribe(SnapshotListener listener);
  // Once it returns, the listener is not running and is not called again;
  // called from inside a listener it returns at once.
  void unsubscribe(int id);

  void startThread();
  // Delivers what is still waiting, then ends the thread.
  void stopThread();

  void post(const AxisSnapshot& snapshot);

 private:
  struct Entry {
    SnapshotListener listener;
    std::atomic<bool> active{true};
  };

  void deliver(const AxisSnapshot& snapshot);
  void run();

  std::mutex listenersMutex_;
  std::map<int, std::shared_ptr<Entry>> listeners_;
  int nextId_ = 1;

  // Held by the thread that calls listeners, for one snapshot's round.
  std::mutex deliveryMutex_;
  std::atomic<std::thread::id> deliveringThread_{};

  std::mutex pendingMutex_;
  std::condition_variable pendingChanged_;
  std::array<std::optional<AxisSnapshot>, kAxisCount> pending_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace service
