#pragma once

// The registration half of the stand-in libraries that write each call's
// status into the variables their caller registered, as Gpib-32.dll does:
// RegisterGpibGlobalsForThread and UnregisterGpibGlobalsForThread, their
// results scripted by the tests (0 once the script is used up), and a log of
// every entry-point call in order (standInScriptRegistration, standInLog), so
// tests can check when the caller registers and unregisters.

#include <string>

namespace stand_in {

struct Registered {
  int* ibsta = nullptr;
  int* iberr = nullptr;
  int* ibcnt = nullptr;
  long* ibcntl = nullptr;
};

// The variables registered for the caller; each library defines whose they
// are (the whole library's, or the calling thread's).
Registered& registeredForCaller();

// Appends one entry to the log.
void note(const std::string& entry);

}  // namespace stand_in
