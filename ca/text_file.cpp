/*
 * Copies a file through a POSIX descriptor in 4096-byte chunks until read() returns 0, without
 * asking its size first.
 */
#include "ca/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ca {

bool ReadTextFile(const std::string& path, std::string& contents, std::string& why) {
  contents.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved before close(), which may change errno; chunks already read stay in `contents`.
      why = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    contents.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return true;
}

}  // namespace ca
