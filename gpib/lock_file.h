#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace gpib {

// Keeps other programs off one bus resource (an adapter, a gateway's device,
// a board and address of the system driver) for as long as it lives.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
};

// What every refusal of a held resource says before its holder's name.
inline constexpr std::string_view kInUse = " is in use by ";

// Where the lock files are: $T55_LOCK_DIR when it is set and not empty,
// else /run/lock/t55t65 (made, open to every user, when missing).
std::string LockDirectory();
// Where the serial ports' UUCP-style LCK.. files are: $T55_LOCK_DIR when it
// is set and not empty, else /run/lock, where terminal programs look.
std::string UucpLockDirectory();

// This program as a holder is named: "t55t65-panel (PID 1234)".
std::string HolderName(long pid);

// Takes the lock `name` ("prologix+tcp-10.0.0.9-1234"; characters other
// than letters, digits and ".,-" become "_") as a file in LockDirectory()
// held with flock, so that it goes with its holder even when the holder is
// killed; the file names the holder. Null with `refusal` set ("`what` is in
// use by t55t65-tango (PID 812) (lock file ...)") when another open file
// holds it, in this program or another. When no lock can be made at all
// (the directory cannot be written), the lock is not taken: null with
// `refusal` empty and `warning` saying why.
std::unique_ptr<HeldLock> TakeLockFile(std::string_view name, std::string_view what,
                                       std::string& refusal, std::string& warning);

// The UUCP-style lock of the serial device `device` (/dev/ttyUSB0 gives
// LCK..ttyUSB0, /dev/pts/3 LCK..pts_3) in UucpLockDirectory(): the file holds
// the holder's PID, ten characters wide. A lock of a PID that no longer runs
// is taken over. Null with `refusal` set when a running program holds it;
// null with `refusal` empty where the convention cannot be honoured (the
// directory cannot be written).
std::unique_ptr<HeldLock> TakeUucpLock(const std::string& device, std::string& refusal);
// Who holds the UUCP-style lock of `device`, as HolderName gives it; empty
// when no running program does.
std::string UucpLockHolder(const std::string& device);

}  // namespace gpib
