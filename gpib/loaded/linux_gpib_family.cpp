#include "gpib/loaded/linux_gpib_family.h"

#include "gpib/loaded/entry_points.h"

namespace gpib {

std::vector<std::string> LinuxGpibFamily::libraryNames() const {
#ifdef _WIN32
  return {};
#else
  return {"libgpib.so.0"};
#endif
}

bool LinuxGpibFamily::recognises(const SharedLibrary& library) const {
  return hasOwnFileName(library);
}

void LinuxGpibFamily::resolve(const SharedLibrary& library, CallSet& calls,
                              std::vector<std::string>& missing) const {
  resolveRequiredCalls(library, "ibfind", false, calls, missing);
  resolveStatusSources(library, true, calls);
}

}  // namespace gpib
