// The hand-over of the end signals to the window thread, in this process: the
// signal becomes a Qt signal from the event loop, not a death; an ignored one
// stays ignored; the previous handlers come back afterwards.
#include "app/end_signals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <array>
#include <csignal>
#include <vector>

namespace {

// The handler a signal has at the moment.
void (*handlerOf(int number))(int) {
  struct sigaction current {};
  sigaction(number, nullptr, &current);
  return current.sa_handler;
}

// Runs the event loop until `count` requests arrived or a second has passed.
void pumpFor(const std::vector<int>& requests, std::size_t count) {
  QElapsedTimer clock;
  clock.start();
  while (requests.size() < count && clock.elapsed() < 1000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

// Each case starts with the three signals at their default action and
// unblocked, whatever the caller left ignored or blocked (nohup ignores
// SIGHUP; a background job of a shell without job control ignores SIGINT),
// and gives back what was there afterwards.
class EndSignals : public ::testing::Test {
 protected:
  static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};

  void SetUp() override {
    sigset_t endSignals;
    sigemptyset(&endSignals);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
      struct sigaction byDefault {};
      byDefault.sa_handler = SIG_DFL;
      sigemptyset(&byDefault.sa_mask);
      ASSERT_EQ(sigaction(kSignals[i], &byDefault, &saved_[i]), 0);
      sigaddset(&endSignals, kSignals[i]);
    }
    ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &endSignals, &savedMask_), 0);
  }

  void TearDown() override {
    pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &saved_[i], nullptr);
  }

 private:
  std::array<struct sigaction, kSignals.size()> saved_{};
  sigset_t savedMask_{};
};

TEST_F(EndSignals, EachEndSignalIsHandedToTheEventLoop) {
  app::EndSignals handOver;
  ASSERT_TRUE(handOver.watching());
  std::vector<int> requests;
  QObject::connect(&handOver, &app::EndSignals::endRequested,
                   [&](int number) { requests.push_back(number); });
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    ASSERT_EQ(std::raise(number), 0);  // this process would end here without the handler
  }
  EXPECT_TRUE(requests.empty()) << "emitted inside the handler, not from the event loop";
  pumpFor(requests, 3);
  EXPECT_EQ(requests, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
  EXPECT_EQ(handOver.received(), SIGTERM);  // the first one
}

TEST_F(EndSignals, SignalIgnoredAtStartStaysIgnoredAndHandlersComeBack) {
  std::signal(SIGHUP, SIG_IGN);
  const auto termBefore = handlerOf(SIGTERM);
  {
    app::EndSignals handOver;
    std::vector<int> requests;
    QObject::connect(&handOver, &app::EndSignals::endRequested,
                     [&](int number) { requests.push_back(number); });
    EXPECT_EQ(handlerOf(SIGHUP), SIG_IGN);
    EXPECT_NE(handlerOf(SIGTERM), termBefore);
    std::raise(SIGHUP);
    std::raise(SIGTERM);
    pumpFor(requests, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(requests, (std::vector<int>{SIGTERM}));
  }
  EXPECT_EQ(handlerOf(SIGTERM), termBefore);
  EXPECT_EQ(handlerOf(SIGHUP), SIG_IGN);
}

TEST_F(EndSignals, SignalLeftUnreadGoesWithItsObject) {
  {
    app::EndSignals first;
    ASSERT_TRUE(first.watching());
    ASSERT_EQ(std::raise(SIGTERM), 0);
  }  // gone before the event loop read the request
  app::EndSignals next;
  ASSERT_TRUE(next.watching());
  std::vector<int> requests;
  QObject::connect(&next, &app::EndSignals::endRequested,
                   [&](int number) { requests.push_back(number); });
  ASSERT_EQ(std::raise(SIGINT), 0);
  pumpFor(requests, 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(requests, (std::vector<int>{SIGINT}));
  EXPECT_EQ(next.received(), SIGINT);
}

}  // namespace
