// When a connection has been silent too long: a request that waits for its reply, or for the rest
// of it, fails once the server has sent no byte for the reply limit. The watch only notes times;
// the decision is here, apart from the timer, so that it can be run against a clock of one's own.
#pragma once

#include <chrono>
#include <optional>

namespace directory::ldap {

using WatchClock = std::chrono::steady_clock;

struct Silence {
  bool waiting = false;               // a request waits for its reply
  WatchClock::time_point heard_at{};  // the last byte from the server, or the start of the wait
};

// When the watch has to look again: never while no request waits (a new request wakes it), the
// moment the limit is over otherwise; nothing once a waiting request has heard nothing for
// `limit`, which is the failure.
std::optional<WatchClock::time_point> next_look(const Silence& silence, WatchClock::time_point now,
                                                std::chrono::milliseconds limit);

}  // namespace directory::ldap
