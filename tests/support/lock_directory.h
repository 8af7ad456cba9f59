#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace t55test {

// A lock directory of the test's own, named by T55_LOCK_DIR while it lives
// (what was set before comes back after), removed with its files at the end.
// Two of them stand for two computers: programs that take their locks in
// different directories do not see each other's.
class LockDirectory {
 public:
  LockDirectory() {
    char pattern[] = "/tmp/t55-locks-XXXXXX";
    path_ = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp/t55-locks-unmade";
    if (const char* old = ::getenv("T55_LOCK_DIR")) before_ = old;
    use();
  }
  ~LockDirectory() {
    if (before_) {
      ::setenv("T55_LOCK_DIR", before_->c_str(), 1);
    } else {
      ::unsetenv("T55_LOCK_DIR");
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  LockDirectory(const LockDirectory&) = delete;
  LockDirectory& operator=(const LockDirectory&) = delete;

  // Makes this the directory the locks taken from now on go to.
  void use() const { ::setenv("T55_LOCK_DIR", path_.c_str(), 1); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<std::string> before_;
};

// How many of `lines` (a program's notices) hold `words`.
inline long CountHolding(const std::vector<std::string>& lines, const std::string& words) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(words) != std::string::npos;
  });
}

}  // namespace t55test
