#pragma once

#include <memory>
#include <string>

namespace gpib {

// A shared library loaded at run time (dlopen on POSIX, LoadLibrary on
// Windows), closed when the object goes.
class SharedLibrary {
 public:
  // Loads `path`; on failure returns null and sets `error` to a one-line reason.
  static std::unique_ptr<SharedLibrary> open(const std::string& path, std::string& error);
  ~SharedLibrary();

  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  const std::string& path() const { return path_; }
  // Address of the exported function or variable `name`, or null.
  void* symbol(const char* name) const;

 private:
  SharedLibrary(void* handle, std::string path);
  void* handle_;
  std::string path_;
};

}  // namespace gpib
