// How far the TLS reader lets the server run ahead on a long link. slapd writes each message of a
// long answer on its own, at once; its writes leave together in full segments only while the
// receive window holds it back, else each leaves alone and costs the server a segment. A reader
// that keeps up lets the kernel's autotuning open the window to megabytes, far more than the
// round trip needs, so on a long link the reader clamps the window instead. Starting small, the
// clamp doubles while that raises the rate; then it steps up while that raises the rate and down
// while the rate holds, so that it stays near the smallest window that keeps the rate. Where the
// doubling ends far above what the flow fills, the clamp comes down to that at once;
// after a pause the doubling starts over. A step that saw a loss climbs: a clamp that binds would
// keep the server from sending on while it repairs the loss. A fixed clamp would cap the rate at
// clamp / round trip; one taken from rate x round trip sticks where the window holds the flow
// back, since such a flow measures exactly that. On loopback and short links the server's
// segments cost less than any clamp would lose, so the window is left alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "directory/ldap/io/read_pacing.h"

namespace directory::ldap {

// What the socket reports after a read.
struct LinkSample {
  std::chrono::microseconds rtt{};      // smoothed
  std::chrono::microseconds min_rtt{};
  std::uint64_t bytes_received = 0;     // since the connection opened
  std::uint32_t out_of_order = 0;       // segments that came ahead of a gap (a loss), likewise
  ReadClock::time_point at{};
};

// Below this least round trip the window is left to the kernel.
inline constexpr std::chrono::milliseconds long_link_rtt{5};
inline constexpr std::uint32_t first_window_clamp = 256 * 1024;
inline constexpr std::uint32_t least_window_clamp = 64 * 1024;
inline constexpr std::uint32_t most_window_clamp = 32 * 1024 * 1024;

// What the rule keeps from one sample to the next.
struct WindowProbe {
  std::uint32_t clamp = 0;     // none yet
  bool starting = true;        // doubling while that raises the rate
  bool climbing = true;        // afterwards: the direction of the next step
  ReadClock::time_point since{};  // the current step's start
  std::uint64_t bytes_since = 0;  // bytes received at its start
  std::uint32_t out_of_order_since = 0;  // and segments out of order
  double rate = 0;             // bytes per second over the step before
};

struct WindowDecision {
  WindowProbe probe;
  std::optional<std::uint32_t> clamp;  // to set on the socket now; none: leave the window alone
};

// The clamp after `sample`. A step lasts four smoothed round trips, long enough for the server to
// have sent under the clamp set at its start and for the rate to settle; the clamp is set again
// after every read, since autotuning raises it whenever it grows the receive buffer.
WindowDecision next_window(const WindowProbe& probe, const LinkSample& sample);

}  // namespace directory::ldap
