// How far the TLS reader lets the server run ahead on a long link, branch by branch.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "directory/ldap/io/long_link_window.h"

namespace directory::ldap {
namespace {

using namespace std::chrono_literals;

TEST(LongLinkWindow, TheClampDoublesWhileTheRateFollowsThenStepsTurningBackWhereTheRateDrops) {
  const ReadClock::time_point at = ReadClock::now();
  constexpr std::uint64_t before = 1'000'000;  // bytes received at the step's start
  constexpr double rate = 10e6;                // bytes per second over the step before
  constexpr std::uint32_t clamp = 1024 * 1024;
  // A step of 40 ms that brought `factor` times the rate before.
  const auto sample = [&](double factor) {
    return LinkSample{10ms, 10ms, before + static_cast<std::uint64_t>(rate * factor * 0.04), at + 40ms};
  };
  const WindowProbe starting{clamp, true, true, at, before, rate};
  const WindowProbe climbing{clamp, false, true, at, before, rate};
  const WindowProbe falling{clamp, false, false, at, before, rate};
  struct Case {
    const char* name;
    WindowProbe probe;
    LinkSample sample;
    std::optional<std::uint32_t> clamp;  // set on the socket
    bool starting;                       // of the probe after
    bool climbing;
  };
  // The figures as written, not as the constants say: they were measured, and a change shows here.
  const Case cases[] = {
      {"loopback: the window is the kernel's, and a probe begun is dropped", starting, {60us, 30us, before, at + 40ms},
       std::nullopt, true, true},
      {"a round trip just short of long", starting, {10ms, 4999us, before, at + 40ms}, std::nullopt, true, true},
      {"the first sample of a long link", WindowProbe{}, {10ms, 5ms, before, at}, 256 * 1024, true, true},
      {"within two smoothed round trips: the same clamp again", starting, {25ms, 10ms, before + 1, at + 40ms}, clamp,
       true, true},
      {"starting, the rate up by 30%: doubled", starting, sample(1.3), 2 * clamp, true, true},
      {"starting, the rate up by only 20%: one step back from the doubling", starting, sample(1.2), 838'860, false,
       false},
      {"climbing, the rate held: a step up", climbing, sample(0.95), 1'310'720, false, true},
      {"climbing, the rate down by 15%: turning, a step down", climbing, sample(0.85), 838'860, false, false},
      {"falling, the rate held: a step down", falling, sample(0.95), 838'860, false, false},
      {"falling, the rate down by 15%: turning, a step up", falling, sample(0.85), 1'310'720, false, true},
      {"falling at the least clamp", {64 * 1024, false, false, at, before, rate}, sample(1.0), 64 * 1024, false, false},
      {"doubling at the most clamp", {32 * 1024 * 1024, true, true, at, before, rate}, sample(1.3), 32 * 1024 * 1024,
       true, true},
  };
  for (const Case& rule : cases) {
    const WindowDecision decision = next_window(rule.probe, rule.sample);
    EXPECT_EQ(decision.clamp, rule.clamp) << rule.name;
    EXPECT_EQ(decision.probe.clamp, rule.clamp.value_or(0)) << rule.name;
    EXPECT_EQ(decision.probe.starting, rule.starting) << rule.name;
    EXPECT_EQ(decision.probe.climbing, rule.climbing) << rule.name;
  }
}

// A step's end starts the next one from that sample, with the rate it measured.
TEST(LongLinkWindow, AStepsEndStartsTheNextFromThatSample) {
  const ReadClock::time_point at = ReadClock::now();
  const WindowProbe probe{1024 * 1024, true, true, at, 1'000'000, 10e6};
  const WindowDecision decision = next_window(probe, {10ms, 10ms, 1'600'000, at + 40ms});
  EXPECT_EQ(decision.probe.since, at + 40ms);
  EXPECT_EQ(decision.probe.bytes_since, 1'600'000u);
  EXPECT_DOUBLE_EQ(decision.probe.rate, 15e6);
}

}  // namespace
}  // namespace directory::ldap
