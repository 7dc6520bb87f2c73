/*
 * Works out how much of the gap after a bulk read is still left.
 */
#include "directory/ldap/io/read_pacing.h"

#include <algorithm>

namespace directory::ldap {

ReadClock::duration pause_before_read(const SocketRead& previous, bool asked_since, ReadClock::time_point now) {
  if (asked_since || previous.size < bulk_socket_read || previous.size >= previous.room) {
    return ReadClock::duration::zero();
  }
  // A bulk read at 10 ms leaves a wait of 1.5 ms at 10.5 ms, and none from 12 ms on.
  return std::max(ReadClock::duration::zero(), previous.at + bulk_read_spacing - now);
}

}  // namespace directory::ldap
