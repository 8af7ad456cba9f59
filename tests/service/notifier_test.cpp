#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "service/snapshot_notifier.h"

namespace service {
namespace {

using namespace std::chrono_literals;

AxisSnapshot snapshotOf(int axis, std::uint64_t sequence) {
  AxisSnapshot s;
  s.axis = axis;
  s.sequence = sequence;
  return s;
}

TEST(SnapshotNotifierTest, WithoutAThreadListenersRunOnThePoster) {
  SnapshotNotifier notifier;
  std::thread::id where;
  notifier.subscribe([&](const AxisSnapshot&) { where = std::this_thread::get_id(); });
  notifier.post(snapshotOf(1, 1));
  EXPECT_EQ(where, std::this_thread::get_id());
}

// Once unsubscribe returns, the listener has finished and is not called again.
TEST(SnapshotNotifierTest, UnsubscribeWaitsForARunningListener) {
  SnapshotNotifier notifier;
  notifier.startThread();
  std::atomic<bool> inside{false};
  std::atomic<int> calls{0};
  const int id = notifier.subscribe([&](const AxisSnapshot&) {
    inside = true;
    ++calls;
    std::this_thread::sleep_for(50ms);
    inside = false;
  });
  notifier.post(snapshotOf(2, 1));
  while (!inside) std::this_thread::sleep_for(1ms);

  notifier.unsubscribe(id);
  EXPECT_FALSE(inside);
  notifier.post(snapshotOf(2, 2));
  notifier.stopThread();
  EXPECT_EQ(calls.load(), 1);
}

TEST(SnapshotNotifierTest, AListenerMayUnsubscribeItself) {
  SnapshotNotifier notifier;
  notifier.startThread();
  std::atomic<int> calls{0};
  int id = 0;
  std::atomic<bool> subscribed{false};
  id = notifier.subscribe([&](const AxisSnapshot&) {
    while (!subscribed) std::this_thread::yield();
    ++calls;
    notifier.unsubscribe(id);
  });
  subscribed = true;
  for (std::uint64_t i = 1; i <= 3; ++i) {
    notifier.post(snapshotOf(1, i));
    std::this_thread::sleep_for(10ms);
  }
  notifier.stopThread();
  EXPECT_EQ(calls.load(), 1);
}

// A slow listener gets the latest snapshot of each axis, not a backlog; the
// last one posted always arrives.
TEST(SnapshotNotifierTest, ASlowListenerGetsTheLatest) {
  SnapshotNotifier notifier;
  notifier.startThread();
  std::atomic<int> calls{0};
  std::atomic<std::uint64_t> last{0};
  notifier.subscribe([&](const AxisSnapshot& s) {
    ++calls;
    last = s.sequence;
    std::this_thread::sleep_for(20ms);
  });
  for (std::uint64_t i = 1; i <= 50; ++i) notifier.post(snapshotOf(3, i));
  notifier.stopThread();
  EXPECT_LT(calls.load(), 50);
  EXPECT_EQ(last.load(), 50u);
}

}  // namespace
}  // namespace service
