// How far the TLS reader lets the server run ahead on a long link, branch by branch.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "directory/ldap/io/long_link_window.h"

namespace directory::ldap {
namespace {

using namespace std::chrono_literals;

TEST(LongLinkWindow, TheClampDoublesWhileTheRateFollowsThenStepsTowardsTheLeastThatKeepsTheRate) {
  const ReadClock::time_point at = ReadClock::now();
  constexpr std::uint64_t before = 1'000'000;  // bytes received at the step's start
  constexpr std::uint32_t losses = 7;          // segments out of order by then
  constexpr double rate = 40e6;                // bytes per second over the step before: 400 kB a round trip
  constexpr std::uint32_t clamp = 512 * 1024;
  // A step of 40 ms at `bytes_per_second`, over a round trip of 10 ms, without a loss.
  const auto sample = [&](double bytes_per_second) {
    return LinkSample{10ms, 10ms, before + static_cast<std::uint64_t>(bytes_per_second * 0.04), losses, at + 40ms};
  };
  const auto probe = [&](std::uint32_t probe_clamp, bool starting, bool climbing, double probe_rate) {
    return WindowProbe{probe_clamp, starting, climbing, at, before, losses, probe_rate};
  };
  const WindowProbe starting = probe(clamp, true, true, rate);
  const WindowProbe climbing = probe(clamp, false, true, rate);
  const WindowProbe falling = probe(clamp, false, false, rate);
  LinkSample lossy = sample(0.95 * rate);
  lossy.out_of_order = losses + 1;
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
      {"loopback: the window is the kernel's, and a probe begun is dropped", starting,
       {60us, 30us, before, losses, at + 40ms}, std::nullopt, true, true},
      {"a round trip just short of long", starting, {10ms, 4999us, before, losses, at + 40ms}, std::nullopt, true,
       true},
      {"the first sample of a long link", WindowProbe{}, {10ms, 5ms, before, losses, at}, 256 * 1024, true, true},
      {"within four smoothed round trips: the same clamp again", climbing, {11ms, 10ms, before + 1, losses, at + 40ms},
       clamp, false, true},
      {"starting, the rate up by 30%: doubled", starting, sample(1.3 * rate), 2 * clamp, true, true},
      {"starting, the rate up by only 20%: one step back from the doubling", starting, sample(1.2 * rate), 419'430,
       false, false},
      {"starting ends far above what the flow fills: down to that", probe(clamp, true, true, 0.35 * rate),
       sample(0.4 * rate), 160'000, false, false},
      {"climbing, the rate up by 15%: a step up", climbing, sample(1.15 * rate), 655'360, false, true},
      {"climbing, the rate up by only 5%: turning, a step down", climbing, sample(1.05 * rate), 419'430, false,
       false},
      {"falling, the rate held: a step down", falling, sample(0.95 * rate), 419'430, false, false},
      {"falling, the rate down by 15%: turning, a step up", falling, sample(0.85 * rate), 655'360, false, true},
      {"falling, the rate held but a loss seen: a step up", falling, lossy, 655'360, false, true},
      {"under 32 KiB a round trip: the answer paused, the doubling starts over", falling, sample(3e6), 256 * 1024,
       true, true},
      {"falling at the least clamp", probe(64 * 1024, false, false, 4e6), sample(4e6), 64 * 1024, false, false},
      {"doubling at the most clamp", probe(32 * 1024 * 1024, true, true, rate), sample(1.3 * rate), 32 * 1024 * 1024,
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
  const WindowProbe probe{1024 * 1024, true, true, at, 1'000'000, 3, 10e6};
  const WindowDecision decision = next_window(probe, {10ms, 10ms, 1'600'000, 5, at + 40ms});
  EXPECT_EQ(decision.probe.since, at + 40ms);
  EXPECT_EQ(decision.probe.bytes_since, 1'600'000u);
  EXPECT_EQ(decision.probe.out_of_order_since, 5u);
  EXPECT_DOUBLE_EQ(decision.probe.rate, 15e6);
}

}  // namespace
}  // namespace directory::ldap
