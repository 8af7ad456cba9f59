/*
 * Snapshots reach the listeners through deliver, either straight from post on the posting thread
 * or by way of one slot per axis that run empties on the notifier thread. listenersMutex_ guards
 * the listener map, deliveryMutex_ is held through a round of calls, and pendingMutex_ guards the
 * slots and the ending flag. Listeners are called with listenersMutex_ released, so one may
 * subscribe or unsubscribe from inside its own call.
 */
#include "service/snapshot_notifier.h"

#include <vector>

namespace service {

SnapshotNotifier::~SnapshotNotifier() { stopThread(); }

int SnapshotNotifier::subscribe(SnapshotListener listener) {
  auto entry = std::make_shared<Entry>();
  entry->listener = std::move(listener);
  std::lock_guard lock(listenersMutex_);
  const int id = nextId_++;
  listeners_.emplace(id, std::move(entry));
  return id;
}

void SnapshotNotifier::unsubscribe(int id) {
  {
    std::lock_guard lock(listenersMutex_);
    const auto found = listeners_.find(id);
    if (found == listeners_.end()) return;
    // A round already copied still holds the entry through its shared_ptr, so erasing it from the
    // map is not enough; the flag makes deliver skip it.
    found->second->active = false;
    listeners_.erase(found);
  }
  // Inside a listener this thread holds deliveryMutex_ itself, and locking it again would
  // deadlock.
  if (deliveringThread_.load() == std::this_thread::get_id()) return;
  // A round that took the listener before it was marked ends before this.
  std::lock_guard wait(deliveryMutex_);
}

void SnapshotNotifier::deliver(const AxisSnapshot& snapshot) {
  std::vector<std::shared_ptr<Entry>> round;
  {
    std::lock_guard lock(listenersMutex_);
    round.reserve(listeners_.size());
    for (const auto& [id, entry] : listeners_) round.push_back(entry);
  }
  if (round.empty()) return;
  std::lock_guard delivering(deliveryMutex_);
  const std::thread::id previous = deliveringThread_.exchange(std::this_thread::get_id());
  for (const auto& entry : round) {
    if (entry->active) entry->listener(snapshot);
  }
  deliveringThread_ = previous;
}

void SnapshotNotifier::startThread() {
  std::lock_guard lock(pendingMutex_);
  if (thread_.joinable()) return;
  ending_ = false;
  thread_ = std::thread([this] { run(); });
}

void SnapshotNotifier::stopThread() {
  {
    std::lock_guard lock(pendingMutex_);
    if (!thread_.joinable()) return;
    ending_ = true;
  }
  pendingChanged_.notify_all();
  // Joined with pendingMutex_ released, since run needs it to take the last slots and leave.
  thread_.join();
  thread_ = std::thread();
}

void SnapshotNotifier::post(const AxisSnapshot& snapshot) {
  const bool forThread = [&] {
    std::lock_guard lock(pendingMutex_);
    if (!thread_.joinable() || ending_) return false;
    // Tested before the subtraction below, where axis 0 would wrap to a huge index. With the
    // thread running, such a snapshot is dropped.
    if (snapshot.axis < 1 || snapshot.axis > kAxisCount) return true;
    pending_[static_cast<std::size_t>(snapshot.axis - 1)] = snapshot;
    return true;
  }();
  if (forThread) {
    pendingChanged_.notify_one();
  } else {
    deliver(snapshot);
  }
}

void SnapshotNotifier::run() {
  std::unique_lock lock(pendingMutex_);
  for (;;) {
    pendingChanged_.wait(lock, [this] {
      if (ending_) return true;
      for (const auto& slot : pending_) {
        if (slot) return true;
      }
      return false;
    });
    std::array<std::optional<AxisSnapshot>, kAxisCount> taken;
    taken.swap(pending_);
    const bool end = ending_;
    // Released for the listeners' calls, so post can refill the emptied slots meanwhile.
    lock.unlock();
    for (const auto& snapshot : taken) {
      if (snapshot) deliver(*snapshot);
    }
    lock.lock();
    if (end) {
      bool left = false;
      for (const auto& slot : pending_) left = left || slot.has_value();
      if (!left) return;
    }
  }
}

}  // namespace service
