// t55_lossy_link_measure: figures of the panel's link across the delayed,
// lossy link that lossy_link.sh builds (run it through that script, by
// hand; it asserts nothing): the share of step moves that complete in a run
// of them, and the time from asking for STOP to the stop command "E"
// arriving at the virtual controller (from the simulated program's log of
// received lines, on the machine's one steady clock).
//
//   lossy_link.sh gateway|adapter SERVER t55_lossy_link_measure [--moves N] [--stops N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/network/lossy_session.h"

namespace {

using lossy::Clock;
using lossy::milliseconds;

constexpr milliseconds kLimit{10000};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;
};

Spread spread(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

void print(const char* what, const std::vector<double>& values) {
  const Spread s = spread(values);
  std::printf("%-34s median %7.1f ms  min %7.1f  max %7.1f  (%zu)\n", what, s.median, s.low,
              s.high, values.size());
}

// Reconnects after a failed operation, as the operator would by choosing the
// board again; whether that worked.
bool reconnect(lossy::Session& session) {
  session.freshHost(kLimit);
  return session.connect();
}

}  // namespace

int main(int argc, char** argv) {
  long moves = 100;
  long stops = 100;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--moves" || a == "--stops") && i + 1 < argc) {
      (a == "--moves" ? moves : stops) = std::max(1L, std::strtol(argv[++i], nullptr, 10));
    } else {
      rest.push_back(argv[i]);
    }
  }
  lossy::Options options;
  std::string error;
  if (!lossy::ReadOptions(static_cast<int>(rest.size()), rest.data(), options, error)) {
    std::fprintf(stderr, "t55_lossy_link_measure: %s\n", error.c_str());
    return 2;
  }
  lossy::Session session(options.url);
  session.freshHost(kLimit);
  if (!session.connect()) {
    std::fprintf(stderr, "t55_lossy_link_measure: %s: cannot connect\n", options.url.c_str());
    return 1;
  }
  std::printf("%s\n", options.url.c_str());

  // A status query: one write and one read.
  std::vector<double> queries;
  for (int i = 0; i < 50; ++i) {
    const Clock::time_point t = Clock::now();
    controller::UpdateStatus(*session.link, lossy::kAxis);
    queries.push_back(ms(Clock::now() - t));
  }
  print("status query", queries);

  // Step moves back and forth; one completes when its wait ends by the
  // move's SRQ (not at the deadline, not by an error) with the axis at its
  // target.
  std::optional<std::int32_t> at = session.standstill(kLimit);
  long completed = 0;
  std::vector<double> moveTimes;
  for (long i = 0; i < moves && at; ++i) {
    const long pulses = i % 2 ? -300 : 300;
    const Clock::time_point t = Clock::now();
    const bool ended = session.stepMove(pulses, kLimit);
    const double took = ms(Clock::now() - t);
    const std::int32_t position = controller::GetPosition(*session.link, lossy::kAxis);
    if (ended && position == *at + pulses) {
      ++completed;
      moveTimes.push_back(took);
      *at = position;
      continue;
    }
    std::printf("move %ld of %+ld pulses did not complete (%s, at %d, not %ld)\n", i + 1, pulses,
                ended ? "ended" : "deadline", position, *at + pulses);
    if (!session.link->isConnected() && !reconnect(session)) break;
    at = session.standstill(kLimit);
  }
  std::printf("step moves completed: %ld of %ld (%.1f %%)\n", completed, moves,
              100.0 * static_cast<double>(completed) / static_cast<double>(moves));
  print("step move of 300 pulses, wait", moveTimes);

  // STOP during long step moves (back and forth), pressed on the wait's
  // tenth pump.
  std::vector<Clock::time_point> asked;
  std::vector<double> sendTimes;
  for (long i = 0; i < stops; ++i) {
    session.freshHost(kLimit);
    session.host.onPump(10, [&] {
      const Clock::time_point t = Clock::now();
      asked.push_back(t);
      session.link->SendCommand(controller::StopCommand());
      sendTimes.push_back(ms(Clock::now() - t));
      session.host.bStop = true;
    });
    session.link->ClearServiceRequests();
    session.link->SendCommand(
        controller::StepDriveCommand(lossy::kAxis, lossy::kSpeeds, "1000000", static_cast<int>(i % 2)));
    session.link->WaitMotionEnd();
    if (!session.standstill(kLimit)) {
      std::printf("stop %ld: the axis did not come to a standstill\n", i + 1);
      if (!reconnect(session)) break;
    }
  }
  const std::vector<Clock::time_point> arrivals =
      lossy::LoggedTimes(options.lineLog, controller::StopCommand());
  std::vector<double> stopTimes;
  for (const Clock::time_point t : asked) {
    const std::optional<Clock::time_point> arrived = lossy::FirstAtOrAfter(arrivals, t);
    if (arrived) stopTimes.push_back(ms(*arrived - t));
  }
  std::printf("stops whose \"E\" arrived: %zu of %zu\n", stopTimes.size(), asked.size());
  print("STOP to \"E\" at the controller", stopTimes);
  print("STOP's write returning", sendTimes);
  session.link->CloseDevice();
  for (const std::string& n : session.notices) std::printf("notice: %s\n", n.c_str());
  return 0;
}
