#include "service/bus_thread.h"

#include <algorithm>
#include <utility>


namespace service {

using detail::BusMember;
using Duration = timing::Clock::Duration;

namespace {

bool holds(const std::vector<BusMember*>& workers, const BusMember* worker) {
  return std::find(workers.begin(), workers.end(), worker) != workers.end();
}

// The longest wait for work at a time: a due time far off is looked at again.
constexpr Duration kLongestWait = std::chrono::hours(1);

}  // namespace

BusThread::BusThread(gpib::Driver& driver, timing::Clock& clock)
    : driver_(driver), clock_(clock) {}

BusThread::~BusThread() {
  std::unique_lock lock(mutex_);
  waitForEnd(lock);
}

std::size_t BusThread::attached() const {
  std::lock_guard lock(mutex_);
  return joining_.size() + workers_.size();
}

// With no service left, the thread is on its way out: it is waited for and
// joined. (A service that comes meanwhile keeps it running.)
void BusThread::waitForEnd(std::unique_lock<std::mutex>& lock) {
  left_.wait(lock, [this] { return !running_ || !workers_.empty() || !joining_.empty(); });
  joinEnded(lock);
}

// A thread that has ended (with its last service) is joined; it takes the
// lock no more once it has said so.
void BusThread::joinEnded(std::unique_lock<std::mutex>& lock) {
  if (running_ || !thread_.joinable()) return;
  std::thread ended = std::move(thread_);
  lock.unlock();
  ended.join();
  lock.lock();
}

void BusThread::attach(BusMember& worker) {
  std::unique_lock lock(mutex_);
  joining_.push_back(&worker);
  ++generation_;
  if (!running_) joinEnded(lock);
  if (!running_) {
    running_ = true;
    thread_ = std::thread([this] { threadMain(); });
  }
  wake_.notify_all();
}

void BusThread::detach(BusMember& worker) {
  std::unique_lock lock(mutex_);
  leaving_.push_back(&worker);
  ++generation_;
  wake_.notify_all();
  left_.wait(lock, [&] {
    return !holds(leaving_, &worker) && !holds(workers_, &worker) && !holds(joining_, &worker);
  });
  waitForEnd(lock);
}

void BusThread::poke() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
  }
  wake_.notify_all();
}

bool BusThread::otherStopAsked(const BusMember& self) const {
  for (const BusMember* worker : workers_) {
    if (worker != &self && worker->stopRequested()) return true;
  }
  return false;
}

void BusThread::serveOtherStops(const BusMember& self) {
  if (servingStops_) return;
  servingStops_ = true;
  for (BusMember* worker : workers_) {
    if (worker != &self && worker->stopRequested()) worker->pass();
  }
  servingStops_ = false;
}

bool BusThread::step(const std::vector<BusMember*>& workers) {
  // A stop asked after the scan is seen by the next step; meanwhile the work
  // under way gives way to it (BusWorker::stopWaiting). Another try of a
  // stop that could not be written takes its turn with the rest: a dead
  // link of one controller holds up no other.
  bool stopped = false;
  for (BusMember* worker : workers) {
    if (!worker->stopRequested()) continue;
    worker->pass();
    stopped = true;
  }
  if (stopped) return true;
  const std::size_t n = workers.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = (next_ + i) % n;
    if (workers[k]->pass()) {
      next_ = (k + 1) % n;
      return true;
    }
  }
  return false;
}

void BusThread::threadMain() {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (!joining_.empty()) {
      BusMember* worker = joining_.front();
      joining_.erase(joining_.begin());
      workers_.push_back(worker);
      lock.unlock();
      worker->open();
      lock.lock();
    }
    while (!leaving_.empty()) {
      BusMember* worker = leaving_.front();
      lock.unlock();
      worker->finish();
      lock.lock();
      leaving_.erase(leaving_.begin());
      std::erase(workers_, worker);
      left_.notify_all();
    }
    if (workers_.empty() && joining_.empty()) {
      running_ = false;  // joined by the next attach, the last detach or the end
      left_.notify_all();
      return;
    }
    const std::uint64_t seen = generation_;
    const std::vector<BusMember*> workers = workers_;
    lock.unlock();
    const bool did = step(workers);
    Duration due = Duration::max();
    if (!did) {
      for (BusMember* worker : workers) due = std::min(due, worker->nextDue());
    }
    lock.lock();
    if (did || generation_ != seen) continue;
    const Duration left = std::min(due - clock_.now(), kLongestWait);
    if (left > Duration::zero()) {
      wake_.wait_for(lock, left, [&] { return generation_ != seen; });
    }
  }
}

}  // namespace service
