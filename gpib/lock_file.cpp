#include "gpib/lock_file.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#endif

namespace gpib {

namespace {

std::string fromEnvironment(const char* fallback) {
  const char* dir = std::getenv("T55_LOCK_DIR");
  return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string(fallback);
}

}  // namespace

std::string LockDirectory() { return fromEnvironment("/run/lock/t55t65"); }
std::string UucpLockDirectory() { return fromEnvironment("/run/lock"); }

#ifdef _WIN32

// Windows opens a COM port for one program only and has no lock files here.
std::string HolderName(long pid) { return "PID " + std::to_string(pid); }
std::unique_ptr<HeldLock> TakeLockFile(std::string_view, std::string_view, std::string& refusal,
                                       std::string& warning) {
  refusal.clear();
  warning.clear();
  return nullptr;
}
std::unique_ptr<HeldLock> TakeUucpLock(const std::string&, std::string& refusal) {
  refusal.clear();
  return nullptr;
}
std::string UucpLockHolder(const std::string&) { return {}; }

#else

namespace {

// A file name made of `text`: letters, digits and ".,-" kept, the rest "_".
std::string fileNameOf(std::string_view text) {
  std::string name;
  for (const char c : text) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == ',' || c == '-';
    name += kept ? c : '_';
  }
  return name;
}

// The first line of `path`, without its line end; empty when it cannot be read.
std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool sameFile(int fd, const std::string& path) {
  struct stat byFd {};
  struct stat byPath {};
  return ::fstat(fd, &byFd) == 0 && ::stat(path.c_str(), &byPath) == 0 &&
         byFd.st_dev == byPath.st_dev && byFd.st_ino == byPath.st_ino;
}

bool running(long pid) {
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Makes `dir` when it is missing, open to every user as /run/lock itself is
// (sticky: each removes only its own files).
bool makeDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 01777) == 0) {
    ::chmod(dir.c_str(), 01777);
    return true;
  }
  return errno == EEXIST;
}

class FlockedFile final : public HeldLock {
 public:
  FlockedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  // Removed while still held, so that a program waiting on the old file sees
  // that it is gone and makes a new one.
  ~FlockedFile() override {
    ::unlink(path_.c_str());
    ::close(fd_);
  }
  FlockedFile(const FlockedFile&) = delete;
  FlockedFile& operator=(const FlockedFile&) = delete;

 private:
  int fd_;
  std::string path_;
};

class UucpFile final : public HeldLock {
 public:
  explicit UucpFile(std::string path) : path_(std::move(path)) {}
  ~UucpFile() override {
    // Only a file that still names this program is removed.
    if (std::atol(firstLine(path_).c_str()) == static_cast<long>(::getpid())) {
      ::unlink(path_.c_str());
    }
  }
  UucpFile(const UucpFile&) = delete;
  UucpFile& operator=(const UucpFile&) = delete;

 private:
  std::string path_;
};

std::string uucpPath(const std::string& device) {
  char resolved[PATH_MAX];
  std::string name = ::realpath(device.c_str(), resolved) != nullptr ? resolved : device;
  if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
  return UucpLockDirectory() + "/LCK.." + fileNameOf(name);
}

}  // namespace

std::string HolderName(long pid) {
  std::string name = firstLine("/proc/" + std::to_string(pid) + "/comm");
  const std::string number = "PID " + std::to_string(pid);
  return name.empty() ? number : name + " (" + number + ")";
}

std::unique_ptr<HeldLock> TakeLockFile(std::string_view name, std::string_view what,
                                       std::string& refusal, std::string& warning) {
  refusal.clear();
  warning.clear();
  const std::string dir = LockDirectory();
  const std::string path = dir + "/" + fileNameOf(name) + ".lock";
  if (!makeDirectory(dir)) {
    warning = "cannot make the lock directory " + dir + ": " + std::strerror(errno) +
              "; other programs are not kept off " + std::string(what);
    return nullptr;
  }
  // A few tries: a holder that ends meanwhile removes the file just opened.
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      // Every user's programs may name themselves in it (the umask aside).
      ::fchmod(fd, 0666);
    } else if (errno == EACCES) {
      // Another user's file, left as it was: flock works on a file opened for
      // reading; only the name cannot be written.
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
      warning = "cannot make the lock file " + path + ": " + std::strerror(errno) +
                "; other programs are not kept off " + std::string(what);
      return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      std::string holder = firstLine(path);
      ::close(fd);
      if (holder.empty()) holder = "another program";
      refusal = std::string(what) + std::string(kInUse) + holder + " (lock file " + path + ")";
      return nullptr;
    }
    if (!sameFile(fd, path)) {
      ::close(fd);
      continue;
    }
    const std::string text = HolderName(static_cast<long>(::getpid())) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::write(fd, text.data(), text.size()) < 0) {
      // The lock holds all the same; only the name in it is missing.
    }
    return std::make_unique<FlockedFile>(fd, path);
  }
  refusal = std::string(what) + " is being taken by another program (lock file " + path + ")";
  return nullptr;
}

std::string UucpLockHolder(const std::string& device) {
  const long pid = std::atol(firstLine(uucpPath(device)).c_str());
  return running(pid) ? HolderName(pid) : std::string();
}

std::unique_ptr<HeldLock> TakeUucpLock(const std::string& device, std::string& refusal) {
  refusal.clear();
  const std::string path = uucpPath(device);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      char text[16];
      const int n = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
      const bool written = n > 0 && ::write(fd, text, static_cast<std::size_t>(n)) == n;
      ::close(fd);
      if (!written) {
        ::unlink(path.c_str());
        return nullptr;
      }
      return std::make_unique<UucpFile>(path);
    }
    if (errno != EEXIST) return nullptr;  // no lock directory to honour the convention in
    const long pid = std::atol(firstLine(path).c_str());
    if (running(pid)) {
      refusal = device + std::string(kInUse) + HolderName(pid) + " (lock file " + path + ")";
      return nullptr;
    }
    // The holder has gone without removing its lock.
    ::unlink(path.c_str());
  }
  return nullptr;
}

#endif

}  // namespace gpib
