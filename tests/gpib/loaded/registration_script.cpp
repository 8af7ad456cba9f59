#include "registration_script.h"

#include <cstddef>
#include <mutex>
#include <vector>

#include "stand_in_export.h"

namespace stand_in {
namespace {

struct Script {
  std::vector<int> results;  // results of the next registration calls
  std::size_t next = 0;
  std::string log;
};

std::mutex& scriptLock() {
  static std::mutex lock;
  return lock;
}

// Callers hold scriptLock().
Script& script() {
  static Script s;
  return s;
}

}  // namespace

void note(const std::string& entry) {
  const std::lock_guard<std::mutex> hold(scriptLock());
  std::string& log = script().log;
  if (!log.empty()) log += ' ';
  log += entry;
}

}  // namespace stand_in

// Control entry points for tests; the script also empties the log.
STAND_IN_EXPORT void standInScriptRegistration(const int* results, int count) {
  const std::lock_guard<std::mutex> hold(stand_in::scriptLock());
  stand_in::script() = stand_in::Script{};
  stand_in::script().results.assign(results, results + count);
}

STAND_IN_EXPORT const char* standInLog() {
  const std::lock_guard<std::mutex> hold(stand_in::scriptLock());
  return stand_in::script().log.c_str();
}

STAND_IN_EXPORT int RegisterGpibGlobalsForThread(int* ibsta, int* iberr, int* ibcnt, long* ibcntl) {
  int result = 0;
  {
    const std::lock_guard<std::mutex> hold(stand_in::scriptLock());
    stand_in::Script& s = stand_in::script();
    if (s.next < s.results.size()) result = s.results[s.next++];
  }
  stand_in::note("register=" + std::to_string(result));
  if (result == 0)
    stand_in::registeredForCaller() = stand_in::Registered{ibsta, iberr, ibcnt, ibcntl};
  return result;
}

STAND_IN_EXPORT int UnregisterGpibGlobalsForThread() {
  stand_in::note("unregister");
  stand_in::registeredForCaller() = stand_in::Registered{};
  return 0;
}
