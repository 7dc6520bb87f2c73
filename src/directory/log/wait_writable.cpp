/*
 * Blocks in poll without a timeout and starts over when a signal interrupts the wait.
 */
#include "directory/log/wait_writable.h"

#include <poll.h>

#include <cerrno>

namespace directory::log {

bool wait_writable(int fd) {
  pollfd watched{fd, POLLOUT, 0};
  for (;;) {
    if (::poll(&watched, 1, -1) >= 0) {
      return true;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

}  // namespace directory::log
