#include "gpib/loaded/entry_points.h"

#include <cctype>

namespace gpib {
namespace {

// Converting an exported address to a typed pointer is how run-time loading
// works on every platform this builds for.
template <typename Pointer>
bool bind(const SharedLibrary& library, const char* name, Pointer& out) {
  void* address = library.symbol(name);
  out = reinterpret_cast<Pointer>(address);
  return address != nullptr;
}

template <typename Pointer>
void require(const SharedLibrary& library, const char* name, Pointer& out,
             std::vector<std::string>& missing) {
  if (!bind(library, name, out)) missing.emplace_back(name);
}

}  // namespace

void resolveRequiredCalls(const SharedLibrary& library, const char* ibfindName, bool sizedCounts,
                          CallSet& calls, std::vector<std::string>& missing) {
  require(library, ibfindName, calls.ibfind, missing);
  require(library, "ibconfig", calls.ibconfig, missing);
  require(library, "ibdev", calls.ibdev, missing);
  require(library, "ibln", calls.ibln, missing);
  require(library, "ibonl", calls.ibonl, missing);
  if (sizedCounts) {
    require(library, "ibwrt", calls.ibwrtSized, missing);
    require(library, "ibrd", calls.ibrdSized, missing);
  } else {
    require(library, "ibwrt", calls.ibwrt, missing);
    require(library, "ibrd", calls.ibrd, missing);
  }
  require(library, "ibrsp", calls.ibrsp, missing);
  require(library, "ibwait", calls.ibwait, missing);
  require(library, "ibclr", calls.ibclr, missing);
}

void resolveStatusSources(const SharedLibrary& library, bool globalVariables, CallSet& calls) {
  bind(library, "ThreadIbsta", calls.threadIbsta);
  bind(library, "ThreadIbcnt", calls.threadIbcnt);
  bind(library, "ThreadIbcntl", calls.threadIbcntl);
  if (globalVariables) {
    bind(library, "ibsta", calls.globalIbsta);
    bind(library, "ibcnt", calls.globalIbcnt);
    bind(library, "ibcntl", calls.globalIbcntl);
  }
}

void resolveRegistration(const SharedLibrary& library, CallSet& calls,
                         std::vector<std::string>& missing) {
  require(library, "RegisterGpibGlobalsForThread", calls.registerGlobals, missing);
  require(library, "UnregisterGpibGlobalsForThread", calls.unregisterGlobals, missing);
}

std::string libraryFileName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace gpib
