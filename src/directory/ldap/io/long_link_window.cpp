#include "directory/ldap/io/long_link_window.h"

#include <algorithm>

namespace directory::ldap {

namespace {

// While starting, a rate up by less than this says the window no longer holds the flow back.
constexpr double doubling_gain = 1.25;
// Afterwards a climb goes on while it raises the rate by this, and a fall while it keeps the rate
// above this; otherwise the steps turn back.
constexpr double climb_gain = 1.1;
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
    WindowProbe first{first_window_clamp, true, true, sample.at, sample.bytes_received, sample.out_of_order, 0};
    return {first, first.clamp};
  }
  const auto elapsed = sample.at - probe.since;
  if (elapsed < 4 * sample.rtt) {
    return {probe, probe.clamp};
  }
  const double rate = static_cast<double>(sample.bytes_received - probe.bytes_since) /
                      std::chrono::duration<double>(elapsed).count();
  WindowProbe next = probe;
  next.since = sample.at;
  next.bytes_since = sample.bytes_received;
  next.out_of_order_since = sample.out_of_order;
  next.rate = rate;
  // What the flow fills of the window: the bytes of one round trip.
  const double used = rate * std::chrono::duration<double>(sample.rtt).count();
  if (used < least_window_clamp / 2.0) {
    // The answer paused or ended: the next one starts over.
    next = WindowProbe{first_window_clamp, true, true, sample.at, sample.bytes_received, sample.out_of_order, 0};
  } else if (probe.starting && rate >= probe.rate * doubling_gain) {
    next.clamp = bounded(2.0 * probe.clamp);
  } else if (probe.starting) {
    // The doubling no longer raises the rate, so the window no longer holds the flow back: one
    // step back, or down to what the flow fills where that is lower, where the clamp starts to
    // bind and slapd's writes to gather. Only here: later a flow held back by the clamp fills
    // just the clamp, and one slowed by a loss fills less.
    next.starting = false;
    next.climbing = false;
    next.clamp = bounded(std::min(probe.clamp / step, used));
  } else if (sample.out_of_order != probe.out_of_order_since) {
    next.climbing = true;
    next.clamp = bounded(probe.clamp * step);
  } else {
    // A climb that no longer raises the rate, or a fall that lowered it, turns.
    if (probe.climbing ? rate < probe.rate * climb_gain : rate < probe.rate * rate_drop) {
      next.climbing = !probe.climbing;
    }
    next.clamp = bounded(next.climbing ? probe.clamp * step : probe.clamp / step);
  }
  return {next, next.clamp};
}

}  // namespace directory::ldap
