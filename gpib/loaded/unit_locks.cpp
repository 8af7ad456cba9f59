/*
 * Device locks start as a local in ibdev and move into a map keyed by descriptor once the driver
 * has opened the device; ibonl with 0 drops the entry.
 */
#include "gpib/loaded/unit_locks.h"

#include <utility>

namespace gpib {

UnitLockingDriver::UnitLockingDriver(std::unique_ptr<Driver> driver, BusNotice notice)
    : OwnedDriver{std::move(driver)}, ForwardingDriver(*owned), notice_(std::move(notice)) {}

// The devices are taken offline by their users; the locks go with this.
UnitLockingDriver::~UnitLockingDriver() = default;

int UnitLockingDriver::ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) {
  std::string name = "gpib" + std::to_string(boardIndex) + "-" + std::to_string(pad);
  std::string what = "GPIB" + std::to_string(boardIndex) + " address " + std::to_string(pad);
  if (sad != 0) {
    name += "-" + std::to_string(sad);
    what += " secondary " + std::to_string(sad - kSecondaryBase);
  }
  std::string refusal;
  std::string warning;
  std::unique_ptr<HeldLock> lock = TakeLockFile(name, what, refusal, warning);
  if (!refusal.empty()) {
    if (notice_) notice_(refusal);
    refused_ = true;
    return -1;
  }
  // A warning comes with a null lock: the device is still opened, without one, and later warnings
  // are not passed on.
  if (!warning.empty() && !warned_ && notice_) notice_(warning);
  warned_ = warned_ || !warning.empty();
  const int ud = ForwardingDriver::ibdev(boardIndex, pad, sad, tmo, eot, eos);
  // If the open failed, the lock stays local and is released on return.
  if (!HasError(inner().ibsta()) && lock) locks_[ud] = std::move(lock);
  return ud;
}

int UnitLockingDriver::ibonl(int ud, int v) {
  const int status = ForwardingDriver::ibonl(ud, v);
  // Erased after the driver call, so the address stays locked while the device goes offline, and
  // whatever status comes back.
  if (v == 0) locks_.erase(ud);
  return status;
}

}  // namespace gpib
