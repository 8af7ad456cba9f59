#pragma once

#include <ostream>
#include <vector>

// A stand-in driver library as a case of a parameterised test.
struct LibraryCase {
  const char* label;
  const char* path;
};

inline void PrintTo(const LibraryCase& c, std::ostream* os) { *os << c.label; }

// The stand-ins with the whole call set on the simulated bus that the program
// can load on this platform.
inline std::vector<LibraryCase> callSetStandIns() {
  std::vector<LibraryCase> libraries;
#ifndef _WIN32
  libraries.push_back({"linux_gpib", T55_STAND_IN_GPIB});
#endif
  libraries.push_back({"gpib32", T55_STAND_IN_GPIB32});
  libraries.push_back({"ni4882", T55_STAND_IN_NI4882});
  return libraries;
}
