#include "gpib/loaded/ni4882_family.h"

#include "gpib/loaded/entry_points.h"

namespace gpib {

std::vector<std::string> Ni4882Family::libraryNames() const {
#ifdef _WIN32
  return {"ni4882.dll"};
#else
  return {"libgpibapi.so.0"};
#endif
}

bool Ni4882Family::recognises(const SharedLibrary& library) const {
  return hasOwnFileName(library);
}

void Ni4882Family::resolve(const SharedLibrary& library, CallSet& calls,
                           std::vector<std::string>& missing) const {
#ifdef _WIN32
  // The Windows library exports no status variables, only the functions.
  resolveRequiredCalls(library, "ibfindA", true, calls, missing);
  resolveStatusSources(library, false, calls);
#else
  resolveRequiredCalls(library, "ibfind", true, calls, missing);
  resolveStatusSources(library, true, calls);
#endif
}

}  // namespace gpib
