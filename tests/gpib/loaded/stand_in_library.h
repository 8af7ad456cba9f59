#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string>

// The test's own handle on a stand-in driver library. Loading the same path
// again yields the very instance the loader opened (dlopen and LoadLibrary
// both count references), so the test can script it and read its log
// through the stand-in's control entry points.
class StandInLibrary {
 public:
#ifdef _WIN32
  explicit StandInLibrary(const char* path) : handle_(LoadLibraryA(path)) {}
  ~StandInLibrary() {
    if (handle_ != nullptr) FreeLibrary(handle_);
  }
#else
  explicit StandInLibrary(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  ~StandInLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
#endif
  StandInLibrary(const StandInLibrary&) = delete;
  StandInLibrary& operator=(const StandInLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }

  template <typename Function>
  Function* function(const char* name) const {
    if (handle_ == nullptr) return nullptr;
#ifdef _WIN32
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(handle_, name)));
#else
    return reinterpret_cast<Function*>(dlsym(handle_, name));
#endif
  }

 private:
#ifdef _WIN32
  HMODULE handle_;
#else
  void* handle_;
#endif
};

// The stand-in for the first library the program looks for on this platform:
// linux-gpib's call set on Linux, Gpib-32.dll on Windows.
#ifdef _WIN32
inline constexpr const char* kPlatformStandIn = T55_STAND_IN_GPIB32;
#else
inline constexpr const char* kPlatformStandIn = T55_STAND_IN_GPIB;
#endif
