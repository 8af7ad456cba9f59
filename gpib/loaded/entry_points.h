#pragma once

#include <string>
#include <vector>

#include "gpib/loaded/call_set.h"
#include "gpib/loaded/shared_library.h"

namespace gpib {

// How the families find their entry points in a loaded library.

// The nine calls the program makes. `ibfindName` is the exported name of
// ibfind ("ibfindA" in the Windows libraries); `sizedCounts` picks the size_t
// form of ibrd and ibwrt. Appends the name of each call that is missing.
void resolveRequiredCalls(const SharedLibrary& library, const char* ibfindName, bool sizedCounts,
                          CallSet& calls, std::vector<std::string>& missing);

// ThreadIbsta, ThreadIbcnt and ThreadIbcntl where exported; with
// `globalVariables` also the exported ibsta, ibcnt and ibcntl variables.
void resolveStatusSources(const SharedLibrary& library, bool globalVariables, CallSet& calls);

// RegisterGpibGlobalsForThread and UnregisterGpibGlobalsForThread, both
// required: appends the name of each one that is missing.
void resolveRegistration(const SharedLibrary& library, CallSet& calls,
                         std::vector<std::string>& missing);

// The file name of `path`, in lower case, for matching library names.
std::string libraryFileName(const std::string& path);

}  // namespace gpib
