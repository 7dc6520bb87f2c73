// The race of an operation against its time limit, run on a clock of the test's own: when it
// ends, with what, and that nothing of the loser is left waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "directory/ldap/io/within_limit.h"
#include "manual_clock.h"

namespace directory::ldap {
namespace {

using namespace std::chrono_literals;
using test_support::ManualClock;
using test_support::ManualTimer;

struct Raced {
  std::string outcome;
  ManualClock::duration ended_at;
  std::size_t left_waiting;

  bool operator==(const Raced&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Raced& raced) {
  return out << raced.outcome << " at " << raced.ended_at.count() << " ns, " << raced.left_waiting << " left waiting";
}

// Work made of steps one after another, as resolving, connecting and the handshake are; it
// throws where a step is marked so, and says so when it is called off.
asio::awaitable<std::string> steps(std::vector<ManualClock::duration> lengths, bool throws) {
  const auto executor = co_await asio::this_coro::executor;
  for (const ManualClock::duration length : lengths) {
    ManualTimer step(executor, length);
    auto [error] = co_await step.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    if (error) {
      co_return "called off";
    }
  }
  if (throws) {
    throw std::runtime_error("broken");
  }
  co_return "done";
}

// Runs the race until it is decided, moving the clock from one due wait to the next.
Raced race(std::vector<ManualClock::duration> lengths, bool throws, std::chrono::milliseconds limit) {
  ManualClock::reset();
  asio::io_context context;
  std::optional<std::string> outcome;
  asio::co_spawn(context, within_limit<ManualTimer>(steps(std::move(lengths), throws), limit),
                 [&outcome](std::exception_ptr thrown, std::optional<std::string> ended) {
                   if (thrown) {
                     try {
                       std::rethrow_exception(thrown);
                     } catch (const std::runtime_error& error) {
                       outcome = std::string("threw ") + error.what();
                     }
                     return;
                   }
                   outcome = ended.value_or("out of time");
                 });
  context.poll();
  while (!outcome && ManualClock::advance_to_next_wait()) {
    context.restart();
    context.poll();
  }
  return {outcome.value_or("never decided"), ManualClock::now().time_since_epoch(), ManualClock::waiting()};
}

TEST(WithinLimit, TheWorkWinsUntilTheLimitIsOverAndIsCalledOffThen) {
  struct Case {
    const char* name;
    std::vector<ManualClock::duration> steps;
    bool throws;
    Raced raced;
  };
  const Case cases[] = {
      {"quick work", {10s}, false, {"done", 10s, 0}},
      {"work just inside the limit", {30s - 1ns}, false, {"done", 30s - 1ns, 0}},
      {"work that never ends", {24h}, false, {"out of time", 30s, 0}},
      {"steps that together pass the limit", {12s, 12s, 12s}, false, {"out of time", 30s, 0}},
      {"steps that together stay inside it", {12s, 12s, 5s}, false, {"done", 29s, 0}},
      {"work that throws in time", {5s}, true, {"threw broken", 5s, 0}},
      {"work that would throw too late", {40s}, true, {"out of time", 30s, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(race(c.steps, c.throws, 30s), c.raced) << c.name;
  }
}

}  // namespace
}  // namespace directory::ldap
