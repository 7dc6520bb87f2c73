#include "directory/ldap/io/long_link_window.h"

#include <algorithm>

namespace directory::ldap {

namespace {

// While starting, a rate up by less than this says the window no longer holds the flow back.
constexpr double doubling_gain = 1.25;
// Afterwards a rate down by more than this says the clamp went too low, or that rising no longer
// helps, and the steps turn back.
constexpr double rate_drop = 0.9;
constexpr double step = 1.25;

std::uint32_t bounded(double clamp) {
  return static_cast<std::uint32_t>(
      std::clamp(clamp, static_cast<double>(least_window_clamp), static_cast<double>(most_window_clamp)));
}

}  // namespace

WindowDecision next_window(const WindowProbe& probe, const LinkSample& sample) {
  if (sample.min_rtt < long_link_rtt) {
    return {WindowProbe{}, std::nullopt};
  }
  if (probe.clamp == 0) {
    WindowProbe first{first_window_clamp, true, true, sample.at, sample.bytes_received, 0};
    return {first, first.clamp};
  }
  const auto elapsed = sample.at - probe.since;
  if (elapsed < 2 * sample.rtt) {
    return {probe, probe.clamp};
  }
  const double rate = static_cast<double>(sample.bytes_received - probe.bytes_since) /
                      std::chrono::duration<double>(elapsed).count();
  WindowProbe next = probe;
  next.since = sample.at;
  next.bytes_since = sample.bytes_received;
  next.rate = rate;
  if (probe.starting && rate >= probe.rate * doubling_gain) {
    next.clamp = bounded(2.0 * probe.clamp);
  } else {
    if (probe.starting) {
      // The doubling went one step past what the rate needed.
      next.starting = false;
      next.climbing = false;
    } else if (rate < probe.rate * rate_drop) {
      next.climbing = !probe.climbing;
    }
    next.clamp = bounded(next.climbing ? probe.clamp * step : probe.clamp / step);
  }
  return {next, next.clamp};
}

}  // namespace directory::ldap
