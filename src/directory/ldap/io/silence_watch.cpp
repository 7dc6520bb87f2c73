/*
 * Turns the silence so far into the next deadline or a failure.
 */
#include "directory/ldap/io/silence_watch.h"

namespace directory::ldap {

std::optional<WatchClock::time_point> next_look(const Silence& silence, WatchClock::time_point now,
                                                std::chrono::milliseconds limit) {
  if (!silence.waiting) {
    return WatchClock::time_point::max();
  }
  // Reaching the limit exactly already fails, so a look at the returned deadline never yields that
  // same deadline again.
  if (now - silence.heard_at >= limit) {
    return std::nullopt;
  }
  return silence.heard_at + limit;
}

}  // namespace directory::ldap
