/*
 * Waits for a descriptor in polls of 50 ms, checking the stop flag and the deadline before each
 * one.
 */
#include "testbed/socket_wait.h"

#include <poll.h>

#include <cerrno>

namespace testbed {

bool wait_ready(int descriptor, short events, const std::atomic<bool>& stopping,
                std::chrono::steady_clock::time_point deadline) {
  while (!stopping && std::chrono::steady_clock::now() < deadline) {
    pollfd entry{descriptor, events, 0};
    const int ready = ::poll(&entry, 1, 50);
    // POLLHUP or POLLERR alone also counts as ready.
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
  return false;
}

}  // namespace testbed
