// The silence watch's decisions, against a clock of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "directory/ldap/io/silence_watch.h"

namespace directory::ldap {
namespace {

using namespace std::chrono_literals;

const WatchClock::time_point start = WatchClock::time_point{} + 1h;

TEST(SilenceWatch, LooksAgainWhenTheLimitIsOverAndFailsOnlyThen) {
  struct Case {
    const char* name;
    Silence silence;
    WatchClock::duration now;  // after start
    std::optional<WatchClock::time_point> look;
  };
  const Case cases[] = {
      {"no request waits", {false, start}, 500s, WatchClock::time_point::max()},
      {"a request just sent", {true, start}, 0s, start + 120s},
      {"a wait partly over", {true, start}, 119s, start + 120s},
      {"the limit just not over", {true, start}, 120s - 1ns, start + 120s},
      {"the limit over", {true, start}, 120s, std::nullopt},
      {"long over", {true, start}, 500s, std::nullopt},
      {"a byte heard since", {true, start + 100s}, 120s, start + 220s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_look(c.silence, start + c.now, 120s), c.look) << c.name;
  }
}

struct Watched {
  WatchClock::duration failed_after;  // from the start of the wait
  int wakes;                          // times the alarm went off
};

// Runs the watch as the driver does: it sleeps until the time it was given, and the bytes that
// came meanwhile only moved the time last heard.
Watched watch(const std::vector<WatchClock::duration>& bytes, std::chrono::milliseconds limit) {
  Silence silence{true, start};
  WatchClock::time_point now = start;
  std::size_t heard = 0;
  for (int wakes = 0; wakes < 1000; ++wakes) {
    const std::optional<WatchClock::time_point> look = next_look(silence, now, limit);
    if (!look) {
      return {now - start, wakes};
    }
    now = *look;
    for (; heard < bytes.size() && start + bytes[heard] <= now; ++heard) {
      silence.heard_at = start + bytes[heard];
    }
  }
  ADD_FAILURE() << "the watch never ends";
  return {};
}

TEST(SilenceWatch, FailsOneLimitAfterTheLastByteAndWakesOncePerByteThatPostponedIt) {
  struct Case {
    const char* name;
    std::vector<WatchClock::duration> bytes;
    WatchClock::duration failed_after;
    int wakes;
  };
  const Case cases[] = {
      {"a silent server", {}, 120s, 1},
      {"a byte just before the limit", {119s}, 239s, 2},
      {"bytes within one limit", {10s, 50s, 100s}, 220s, 2},
      {"a byte in each limit", {100s, 200s, 300s}, 420s, 4},
      {"a byte every five seconds for a while", {5s, 10s, 15s, 20s, 25s, 30s}, 150s, 2},
  };
  for (const Case& c : cases) {
    const Watched watched = watch(c.bytes, 120s);
    EXPECT_EQ(watched.failed_after, c.failed_after) << c.name;
    EXPECT_EQ(watched.wakes, c.wakes) << c.name;
  }
}

}  // namespace
}  // namespace directory::ldap
