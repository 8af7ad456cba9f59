// The locks that keep a second program off a bus resource: a lock file is
// refused to every other open while it is held, names its holder, goes with
// a holder that is killed, and says why when it cannot be made; a UUCP-style
// LCK.. file of a running program refuses, one of a program gone is taken
// over; and the system driver's devices are locked per board and address at
// ibdev and let go at ibonl.
#include "gpib/lock_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gpib/constants.h"
#include "gpib/forwarding_driver.h"
#include "gpib/loaded/unit_locks.h"
#include "timing/clock.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"
#include "tests/support/lock_directory.h"

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::unique_ptr<gpib::HeldLock> take(std::string& refusal, std::string& warning) {
  return gpib::TakeLockFile("prologix+tcp-10.0.0.9-1234", "the adapter at 10.0.0.9:1234", refusal,
                            warning);
}

TEST(LockFileTest, AHeldLockIsRefusedToAnotherOpenWithItsHolderAndTakenOnceLetGo) {
  t55test::LockDirectory locks;
  const std::string path = locks.path() + "/prologix_tcp-10.0.0.9-1234.lock";
  std::string refusal;
  std::string warning;
  std::unique_ptr<gpib::HeldLock> first = take(refusal, warning);
  ASSERT_NE(first, nullptr) << refusal << warning;
  EXPECT_EQ(contents(path), gpib::HolderName(::getpid()));

  // flock is per open file: a second take in this same process is refused.
  EXPECT_EQ(take(refusal, warning), nullptr);
  EXPECT_EQ(refusal, "the adapter at 10.0.0.9:1234 is in use by " + gpib::HolderName(::getpid()) +
                         " (lock file " + path + ")");

  first.reset();
  EXPECT_FALSE(std::ifstream(path).good()) << "the file goes with its lock";
  EXPECT_NE(take(refusal, warning), nullptr) << refusal;
}

TEST(LockFileTest, TheLockOfAKilledHolderIsTakenOver) {
  t55test::LockDirectory locks;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string refusal;
    std::string warning;
    std::unique_ptr<gpib::HeldLock> held = take(refusal, warning);
    ::_exit(held != nullptr ? 0 : 1);  // ends without letting go: the file stays
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string path = locks.path() + "/prologix_tcp-10.0.0.9-1234.lock";
  EXPECT_NE(contents(path).find("(PID " + std::to_string(child) + ")"), std::string::npos);

  std::string refusal;
  std::string warning;
  const std::unique_ptr<gpib::HeldLock> mine = take(refusal, warning);
  EXPECT_NE(mine, nullptr) << refusal;
  EXPECT_EQ(contents(path), gpib::HolderName(::getpid()));
}

// The panel of one user and the server of another: the second one's program
// can neither write nor remove the first one's file, and is refused all the
// same; once the holder has gone, it takes the lock.
TEST(LockFileTest, AnotherUsersProgramIsRefusedAndTakesALockLeftBehind) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  t55test::LockDirectory locks;
  ::chmod(locks.path().c_str(), 01777);
  std::string refusal;
  std::string warning;
  std::unique_ptr<gpib::HeldLock> mine = take(refusal, warning);
  ASSERT_NE(mine, nullptr) << refusal << warning;
  const std::string path = locks.path() + "/prologix_tcp-10.0.0.9-1234.lock";
  ::chmod(path.c_str(), 0644);  // as a umask of 022 left it, before
  // 0: refused naming this process; 1: taken; anything else: a fault.
  const auto otherUserTakes = [] {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      std::string r;
      std::string w;
      std::unique_ptr<gpib::HeldLock> held = take(r, w);
      if (held != nullptr) ::_exit(1);
      const bool named = r.find(gpib::HolderName(::getppid())) != std::string::npos;
      ::_exit(named ? 0 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(otherUserTakes(), 0);
  // A file left behind by a holder that was killed: no lock on it.
  mine.reset();
  std::ofstream(path) << "gone (PID 1)\n";
  ::chmod(path.c_str(), 0644);
  EXPECT_EQ(otherUserTakes(), 1);
}

TEST(LockFileTest, ALockDirectoryThatCannotBeMadeIsNoRefusalButAWarning) {
  t55test::LockDirectory locks;
  ::setenv("T55_LOCK_DIR", "/proc/t55-no-such-place", 1);
  std::string refusal;
  std::string warning;
  EXPECT_EQ(take(refusal, warning), nullptr);
  EXPECT_EQ(refusal, "");
  EXPECT_NE(warning.find("cannot make the lock directory /proc/t55-no-such-place"),
            std::string::npos)
      << warning;
  EXPECT_NE(warning.find("other programs are not kept off the adapter at 10.0.0.9:1234"),
            std::string::npos)
      << warning;
}

TEST(UucpLockTest, ALockOfARunningProgramRefusesAndOneOfAProgramGoneIsTakenOver) {
  // A PID that has surely ended: a child already waited for.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  struct Row {
    std::string what;
    std::string text;  // the LCK.. file found; empty: none
    bool taken;
    long holder;  // named in the refusal
  };
  const Row rows[] = {
      {"no lock", "", true, 0},
      {"a running program's (PID 1)", "         1\n", false, 1},
      {"a program gone",
       std::string(10 - std::to_string(gone).size(), ' ') + std::to_string(gone) + "\n", true, 0},
      {"garbage", "not a pid\n", true, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    t55test::LockDirectory locks;
    const std::string path = locks.path() + "/LCK..ttyT55";
    if (!r.text.empty()) std::ofstream(path) << r.text;
    std::string refusal;
    std::unique_ptr<gpib::HeldLock> lock = gpib::TakeUucpLock("/dev/ttyT55", refusal);
    EXPECT_EQ(lock != nullptr, r.taken) << refusal;
    if (r.taken) {
      EXPECT_EQ(std::stol(contents(path)), static_cast<long>(::getpid()));
      EXPECT_EQ(gpib::UucpLockHolder("/dev/ttyT55"), gpib::HolderName(::getpid()));
      lock.reset();
      EXPECT_FALSE(std::ifstream(path).good());
    } else {
      EXPECT_EQ(refusal, "/dev/ttyT55 is in use by " + gpib::HolderName(r.holder) + " (lock file " +
                             path + ")");
    }
  }
}

// One program's view of a system driver shared with another: the calls go
// to the one bus.
using Borrowed = gpib::ForwardingDriver;

struct Program {
  explicit Program(gpib::Driver& bus)
      : driver(std::make_unique<Borrowed>(bus),
               [this](const std::string& line) { notices.push_back(line); }) {}
  std::vector<std::string> notices;
  gpib::UnitLockingDriver driver;
};

TEST(UnitLockTest, ADeviceAnotherProgramHoldsIsRefusedAtIbdevUntilItGoesOffline) {
  t55test::LockDirectory locks;
  timing::SteadyClock clock;
  sim::SimulatedBus bus(clock);
  bus.attachDevice(0, 7, std::make_shared<sim::VirtualController>(clock));
  Program first(bus);
  Program second(bus);
  const int mine = first.driver.ibdev(0, 7, 0, 11, 1, 0x140A);
  ASSERT_FALSE(gpib::HasError(first.driver.ibsta()));

  EXPECT_EQ(second.driver.ibdev(0, 7, 0, 11, 1, 0x140A), -1);
  EXPECT_TRUE(gpib::HasError(second.driver.ibsta()));
  ASSERT_EQ(second.notices.size(), 1u);
  EXPECT_EQ(second.notices[0], "GPIB0 address 7 is in use by " + gpib::HolderName(::getpid()) +
                                   " (lock file " + locks.path() + "/gpib0-7.lock)");
  // Other addresses and secondary addresses are other devices.
  EXPECT_GE(second.driver.ibdev(0, 8, 0, 11, 1, 0x140A), 0);
  EXPECT_GE(second.driver.ibdev(0, 7, gpib::kSecondaryBase + 1, 11, 1, 0x140A), 0);

  // The holder's device works as before.
  EXPECT_FALSE(gpib::HasError(first.driver.ibwrt(mine, "%X1\r\n", 5)));

  first.driver.ibonl(mine, 0);
  EXPECT_GE(second.driver.ibdev(0, 7, 0, 11, 1, 0x140A), 0);
  EXPECT_FALSE(gpib::HasError(second.driver.ibsta()));
}

}  // namespace
