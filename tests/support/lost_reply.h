#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "controller/command_set.h"
#include "controller/controller_link.h"
#include "controller/status_texts.h"

namespace t55test {

// A reply left unread in the controller, on any back end, and the readings
// after it. The counters of axes 1 and 2 are set apart (111 and -222); then
//   - the reply of a position query of axis 1 is lost,
//   - the reply of a status query of axis 2 is lost,
//   - a position query goes out that nobody reads (as a link that was given
//     up, or another program, leaves one: nothing tells this link of it),
// each by `loseNextReply` or the line itself, and after each the two axes
// are read in turn, as refreshes read them. `loseNextReply` makes the read of
// the next reply fail while the controller keeps the reply (a connection
// dropped before the read, a lost adapter line, a failed driver read).
//
// A reading may fail while the link comes back, but never shows another
// query's reply; and within `limit` each axis reads right `rounds` times.
inline void ExpectEachReplyReadByItsQuery(controller::ControllerLink& link,
                                          const std::function<void()>& loseNextReply,
                                          int rounds = 3,
                                          std::chrono::seconds limit = std::chrono::seconds(20)) {
  namespace text = controller::status_text;
  const std::int32_t expected[] = {111, -222};
  controller::SetPosition(link, 1, expected[0]);
  controller::SetPosition(link, 2, expected[1]);

  const auto readBoth = [&](const char* after) {
    SCOPED_TRACE(after);
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    int right = 0;
    while (right < 2 * rounds && std::chrono::steady_clock::now() < giveUp) {
      for (int axis = 1; axis <= 2; ++axis) {
        SCOPED_TRACE("axis " + std::to_string(axis));
        const std::string status = controller::UpdateStatus(link, axis);
        const std::optional<std::int32_t> position = controller::ReadPosition(link, axis);
        const bool failed = status == text::kTransmissionError || status == text::kReceivingError;
        EXPECT_TRUE(failed || status == text::kStoppage) << status;
        if (position) {
          EXPECT_EQ(*position, expected[axis - 1]);
        }
        const bool good = status == text::kStoppage && position == expected[axis - 1];
        right = good ? right + 1 : 0;
        // A link that waits to connect again answers at once: let it wait.
        if (!good) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    EXPECT_GE(right, 2 * rounds) << "the readings did not come right";
  };

  loseNextReply();
  EXPECT_EQ(controller::ReadPosition(link, 1), std::nullopt) << "the reply was to be lost";
  readBoth("after a lost position reply");

  loseNextReply();
  EXPECT_EQ(controller::UpdateStatus(link, 2), text::kReceivingError) << "the reply was to be lost";
  readBoth("after a lost status reply");

  link.SendCommand(controller::PositionQuery(1));
  readBoth("after a reply nobody read");
}

}  // namespace t55test
