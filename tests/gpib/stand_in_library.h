#pragma once

#include <dlfcn.h>

#include <string>

// The test's own handle on a stand-in driver library. dlopen of the same path
// yields the very instance the loader opened, so the test can script it and
// read its log through the stand-in's control entry points.
class StandInLibrary {
 public:
  explicit StandInLibrary(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  ~StandInLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  StandInLibrary(const StandInLibrary&) = delete;
  StandInLibrary& operator=(const StandInLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }

  template <typename Function>
  Function* function(const char* name) const {
    return handle_ != nullptr ? reinterpret_cast<Function*>(dlsym(handle_, name)) : nullptr;
  }

 private:
  void* handle_;
};
