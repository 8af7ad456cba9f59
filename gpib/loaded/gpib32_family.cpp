#include "gpib/loaded/gpib32_family.h"

#include "gpib/loaded/entry_points.h"

namespace gpib {

std::vector<std::string> Gpib32Family::libraryNames() const {
#ifdef _WIN32
  return {"Gpib-32.dll"};
#else
  return {};
#endif
}

bool Gpib32Family::recognises(const SharedLibrary& library) const {
  return hasOwnFileName(library) || library.symbol("RegisterGpibGlobalsForThread") != nullptr;
}

void Gpib32Family::resolve(const SharedLibrary& library, CallSet& calls,
                           std::vector<std::string>& missing) const {
  resolveRequiredCalls(library, "ibfindA", false, calls, missing);
  resolveStatusSources(library, false, calls);
  resolveRegistration(library, calls, missing);
}

}  // namespace gpib
