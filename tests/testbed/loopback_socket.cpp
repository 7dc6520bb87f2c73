/*
 * Opens a loopback listener on a port the kernel picks, and waits on descriptors in slices short
 * enough for a stop flag or a deadline to cut in.
 */
#include "testbed/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace testbed {

LoopbackListener listen_on_loopback(const char* who) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port in `address` is still 0, which makes bind choose a free one; getsockname then
  // overwrites `address` with the real port, so it has to come last.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // Saved before close, which may overwrite errno.
    const int error = errno;
    if (listener >= 0) {
      ::close(listener);
    }
    throw std::system_error(error, std::system_category(), std::string(who) + " cannot listen");
  }
  return {listener, ntohs(address.sin_port)};
}

bool poll_until(int descriptor, short events, const std::atomic<bool>& stopping,
                std::chrono::steady_clock::time_point deadline) {
  while (!stopping && std::chrono::steady_clock::now() < deadline) {
    pollfd entry{descriptor, events, 0};
    const int ready = ::poll(&entry, 1, 50);
    if (ready > 0) {
      // Hang-up and error conditions end the wait too, even when `events` did not ask for them.
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return false;
    }
  }
  return false;
}

}  // namespace testbed
