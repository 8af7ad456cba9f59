#include "gpib/loaded/shared_library.h"

#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace gpib {
namespace {

// Loader messages may span lines; the caller wants one.
std::string oneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

#ifdef _WIN32
// The system's text for a Windows error code, with the code itself.
std::string windowsError(DWORD code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = length > 0 && text != nullptr ? oneLine(std::string(text, length)) : "";
  if (text != nullptr) LocalFree(text);
  // Some texts name the file as an insert ("%1 is not a valid ...").
  for (std::size_t at = reason.find("%1"); at != std::string::npos; at = reason.find("%1")) {
    reason.replace(at, 2, "the library");
  }
  const std::string number = "Windows error " + std::to_string(code);
  return reason.empty() ? "cannot be loaded (" + number + ")" : reason + " (" + number + ")";
}
#endif

}  // namespace

SharedLibrary::SharedLibrary(void* handle, std::string path)
    : handle_(handle), path_(std::move(path)) {}

#ifdef _WIN32

std::unique_ptr<SharedLibrary> SharedLibrary::open(const std::string& path, std::string& error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    error = windowsError(GetLastError());
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(module, path));
}

SharedLibrary::~SharedLibrary() { FreeLibrary(static_cast<HMODULE>(handle_)); }

void* SharedLibrary::symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

#else

std::unique_ptr<SharedLibrary> SharedLibrary::open(const std::string& path, std::string& error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    error = oneLine(reason != nullptr ? reason : "cannot be loaded");
    // dlerror names the file first; the caller names it already.
    const std::string prefix = path + ": ";
    if (error.rfind(prefix, 0) == 0) error.erase(0, prefix.size());
    return nullptr;
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle, path));
}

SharedLibrary::~SharedLibrary() { dlclose(handle_); }

void* SharedLibrary::symbol(const char* name) const { return dlsym(handle_, name); }

#endif

}  // namespace gpib
