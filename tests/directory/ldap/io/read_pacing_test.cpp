// When the TLS reader reads its socket again, rule by rule.
#include <gtest/gtest.h>

#include <chrono>

#include "directory/ldap/io/read_pacing.h"

namespace directory::ldap {
namespace {

using namespace std::chrono_literals;

TEST(ReadPacing, OnlyAReadThatBroughtMuchButNotAllItCouldMakesTheNextWaitUntilItsSpacingIsOver) {
  const ReadClock::time_point at = ReadClock::now();
  constexpr std::size_t room = 256 * 1024;
  struct Case {
    const char* name;
    SocketRead previous;
    bool asked_since;
    ReadClock::duration after;  // from the previous read to now
    ReadClock::duration pause;
  };
  // 2 KiB and 2 ms as written, not as the constants say: they were measured, and a change shows here.
  const Case cases[] = {
      {"no read yet", {0, 0, {}}, false, 0ms, 0ms},
      {"a small read", {2 * 1024 - 1, room, at}, false, 0ms, 0ms},
      {"a bulk read, at once", {2 * 1024, room, at}, false, 0ms, 2ms},
      {"a bulk read, partly over", {64 * 1024, room, at}, false, 500us, 1500us},
      {"a bulk read, long over", {64 * 1024, room, at}, false, 3ms, 0ms},
      {"a read that filled its room", {room, room, at}, false, 0ms, 0ms},
      {"a request written since", {64 * 1024, room, at}, true, 0ms, 0ms},
  };
  for (const Case& pacing : cases) {
    EXPECT_EQ(pause_before_read(pacing.previous, pacing.asked_since, at + pacing.after), pacing.pause) << pacing.name;
  }
}

// What the reader keeps between reads: a request written takes the pause away until the next
// read, which brings it back.
TEST(ReadPacing, ARequestWrittenCountsUntilTheNextSocketRead) {
  const ReadClock::time_point at = ReadClock::now();
  constexpr std::size_t bulk = 64 * 1024;
  constexpr std::size_t room = 256 * 1024;
  ReadPacing pacing;
  EXPECT_EQ(pacing.pause(at), 0ms) << "no read yet";
  pacing.socket_read(bulk, room, at);
  EXPECT_EQ(pacing.pause(at + 500us), 1500us) << "after a bulk read";
  pacing.request_written();
  EXPECT_EQ(pacing.pause(at + 500us), 0ms) << "a request written since";
  pacing.socket_read(bulk, room, at + 1ms);
  EXPECT_EQ(pacing.pause(at + 1ms), 2ms) << "the next bulk read";
  EXPECT_EQ(pacing.last_read(), at + 1ms);
}

}  // namespace
}  // namespace directory::ldap
