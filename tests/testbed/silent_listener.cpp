#include "testbed/silent_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace testbed {

namespace {

// A queue holds a few connections beyond the backlog on some kernels; more fillers than that means
// the kernel does not drop SYNs at all.
constexpr int most_fillers = 8;
// A connect on loopback completes at once unless its SYN was dropped.
constexpr int settle_milliseconds = 200;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

enum class Attempt { Connected, Pending, Failed };

// Starts a connect and says whether it completed within the settling time.
Attempt connect_filler(int socket, std::uint16_t port) {
  const sockaddr_in address = loopback(port);
  if (::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
    return Attempt::Connected;
  }
  if (errno != EINPROGRESS) {
    return Attempt::Failed;
  }
  pollfd writable{socket, POLLOUT, 0};
  return ::poll(&writable, 1, settle_milliseconds) > 0 ? Attempt::Connected : Attempt::Pending;
}

}  // namespace

SilentListener::SilentListener(AcceptQueue queue) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
      ::listen(listener_, queue == AcceptQueue::Full ? 0 : SOMAXCONN) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
    const int error = errno;
    if (listener_ >= 0) {
      ::close(listener_);
    }
    throw std::system_error(error, std::system_category(), "full listener cannot listen");
  }
  port_ = ntohs(address.sin_port);
  if (queue == AcceptQueue::Open) {
    return;
  }
  // Fills the queue until a connect stays pending; that one stays too, as one more SYN to drop.
  while (static_cast<int>(fillers_.size()) < most_fillers) {
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (filler < 0) {
      const int error = errno;
      release();
      throw std::system_error(error, std::system_category(), "filler socket");
    }
    fillers_.push_back(filler);
    const Attempt attempt = connect_filler(filler, port_);
    if (attempt == Attempt::Pending) {
      return;
    }
    if (attempt == Attempt::Failed) {
      const int error = errno;
      release();
      throw std::system_error(error, std::system_category(), "filler connect");
    }
  }
  release();
  throw std::runtime_error("the kernel completes connects beyond a full accept queue");
}

SilentListener::~SilentListener() { release(); }

void SilentListener::release() {
  for (const int filler : fillers_) {
    ::close(filler);
  }
  fillers_.clear();
  ::close(listener_);
}

std::string SilentListener::url(const std::string &scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_);
}

}  // namespace testbed
