#include "tests/fault/run_record.h"

#include <algorithm>
#include <set>

namespace fault {
namespace {

using Call = sim::SimulatedBus::Call;

const char* const kBoardNotFound = "GPIB board is not found.";
const char* const kConnectionError = "GPIB connection error";
const char* const kDeviceNotFound = "The device is not found.";
const char* const kTransmission = "GPIB transmission error has occurred.";
const char* const kReceiving = "GPIB receiving error has occurred.";
const char* const kAxisImpossible = "Axis selection is impossible.";

// The only texts txtStatus may ever show: the seven axis states, the two
// exchange failures and the three connection failures.
const std::set<std::string>& allowedStatusTexts() {
  static const std::set<std::string> texts{
      kAxisImpossible,      "In operation",
      "Origin detection",   "The stage has not been connected.",
      "CW limit detection", "CCW limit detection.",
      "Stoppage",           kTransmission,
      kReceiving,           kBoardNotFound,
      kConnectionError,     kDeviceNotFound};
  return texts;
}

bool plainDecimal(const std::string& s) {
  const std::size_t digits = s.starts_with('-') ? 1 : 0;
  if (s.size() == digits) return false;
  if (s.find_first_not_of("0123456789", digits) != std::string::npos) return false;
  if (s[digits] == '0' && s.size() > digits + 1) return false;  // no leading zeros
  return s != "-0";
}

// The first text shown after call `index` had been made, or nullptr.
const std::string* firstAfter(const std::vector<Shown>& shown, long index) {
  for (const Shown& s : shown)
    if (s.afterCalls > index) return &s.text;
  return nullptr;
}

void expectNext(std::vector<std::string>& problems, const std::vector<Shown>& shown, long index,
                const std::string& box, const std::string& expected) {
  const std::string* next = firstAfter(shown, index);
  if (next == nullptr) {
    problems.push_back(box + " never showed \"" + expected + "\" after the fault");
  } else if (*next != expected) {
    problems.push_back(box + " showed \"" + *next + "\" after the fault, expected \"" + expected +
                       "\"");
  }
}

// Whether the text `shown` came from a query (its line beginning with
// `mark`) whose reply had been read before call `index`. The panel may show
// a text some calls after its exchange (the status after the position query).
bool answeredBefore(const RunRecord& run, const Shown& shown, char mark, long index) {
  for (long j = std::min<long>(shown.afterCalls, static_cast<long>(run.calls.size())) - 1; j >= 0;
       --j) {
    const CallRecord& c = run.calls[static_cast<std::size_t>(j)];
    if (c.call == Call::kIbwrt && c.line.starts_with(mark)) return j + 1 < index;
  }
  return shown.afterCalls <= index;  // not from a query: shown before the fault or not
}

// A serial poll of the clearing of service requests (every poll of a wait
// follows its SRQ test).
bool clearingPoll(const RunRecord& run, std::size_t i) {
  return run.calls[i].call == Call::kIbrsp && (i == 0 || run.calls[i - 1].call != Call::kIbwait);
}

// The clearing stops at the first poll that fails.
void checkClearingStops(std::vector<std::string>& problems, const RunRecord& run, std::size_t i) {
  if (clearingPoll(run, i) && i + 1 < run.calls.size() && run.calls[i + 1].call == Call::kIbrsp)
    problems.push_back("the clearing of service requests polled again after a failed poll");
}

// Texts that the failure injected at `faultAt` must lead to.
void checkConsequence(std::vector<std::string>& problems, const RunRecord& run, long faultAt,
                      FaultKind kind) {
  const CallRecord& c = run.calls[static_cast<std::size_t>(faultAt)];
  const bool statusExchange = c.line.starts_with('%');
  const bool positionExchange = c.line.starts_with('?');
  switch (kind) {
    case FaultKind::kErr:
      if (c.call == Call::kIbfind)
        expectNext(problems, run.statusShown, faultAt, "txtStatus", kBoardNotFound);
      if (c.call == Call::kIbdev)
        expectNext(problems, run.statusShown, faultAt, "txtStatus", kConnectionError);
      if (c.call == Call::kIbwrt && statusExchange)
        expectNext(problems, run.statusShown, faultAt, "txtStatus", kTransmission);
      if (c.call == Call::kIbrd && statusExchange)
        expectNext(problems, run.statusShown, faultAt, "txtStatus", kReceiving);
      if ((c.call == Call::kIbwrt || c.call == Call::kIbrd) && positionExchange)
        expectNext(problems, run.positionShown, faultAt, "txtPosition", "0");
      checkClearingStops(problems, run, static_cast<std::size_t>(faultAt));
      if (c.call == Call::kIbwait) {
        const auto next = static_cast<std::size_t>(faultAt) + 1;
        if (next < run.calls.size() && run.calls[next].call == Call::kIbwait)
          problems.push_back("the wait went on after its SRQ test failed");
      }
      break;
    case FaultKind::kSilent:
      for (auto i = static_cast<std::size_t>(faultAt), found = problems.size();
           i < run.calls.size() && problems.size() == found; ++i)
        checkClearingStops(problems, run, i);
      for (const Shown& s : run.statusShown) {
        if (answeredBefore(run, s, '%', faultAt)) continue;
        if (s.text != kTransmission && s.text != kReceiving && s.text != kDeviceNotFound &&
            s.text != kConnectionError)
          problems.push_back("txtStatus showed \"" + s.text +
                             "\" from a controller that is silent");
      }
      for (const Shown& s : run.positionShown) {
        if (!answeredBefore(run, s, '?', faultAt) && s.text != "0")
          problems.push_back("txtPosition showed " + s.text + " from a controller that is silent");
      }
      break;
    case FaultKind::kCutReply:
      // One byte of the status reply leaves the high byte 0; one byte of a
      // position reply holds no CR LF.
      if (statusExchange)
        expectNext(problems, run.statusShown, faultAt, "txtStatus", kAxisImpossible);
      if (positionExchange) expectNext(problems, run.positionShown, faultAt, "txtPosition", "0");
      break;
  }
}

}  // namespace

std::vector<std::string> CheckRun(const RunRecord& run, long faultAt, FaultKind kind) {
  std::vector<std::string> problems;
  if (run.hung)
    problems.push_back("the session hung: a wait or the driver calls had to be cut off");
  if (!run.closed) problems.push_back("the close request did not close the panel");
  if (run.lockedAfterWait)
    problems.push_back("a control stayed disabled after the wait for a move");
  for (const Shown& s : run.statusShown) {
    if (allowedStatusTexts().count(s.text) == 0)
      problems.push_back("txtStatus showed a text of its own: \"" + s.text + "\"");
  }
  for (const Shown& s : run.positionShown) {
    if (!plainDecimal(s.text)) problems.push_back("txtPosition showed \"" + s.text + "\"");
  }

  // After the close nothing is left online - but a unit whose ibonl itself
  // failed stays online: the close takes each unit offline once and tests
  // no status.
  std::vector<int> mayStayOpen;
  if (faultAt >= 0) {
    const CallRecord& c = run.calls[static_cast<std::size_t>(faultAt)];
    if (kind == FaultKind::kErr && c.call == Call::kIbonl) mayStayOpen.push_back(c.ud);
  }
  for (int ud : run.openDescriptors) {
    if (std::find(mayStayOpen.begin(), mayStayOpen.end(), ud) == mayStayOpen.end())
      problems.push_back("descriptor " + std::to_string(ud) + " is still online after the close");
  }

  if (faultAt >= 0 && static_cast<std::size_t>(faultAt) < run.calls.size())
    checkConsequence(problems, run, faultAt, kind);
  return problems;
}

}  // namespace fault
