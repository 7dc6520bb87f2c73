/*
 * Reads a TCP socket's kernel statistics and sets its window clamp, one system call each, handing
 * a failed call's errno back as the error.
 */
#include "directory/ldap/io/window_clamp.h"

#include <linux/tcp.h>  // the kernel's tcp_info: glibc's lacks the bytes received
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace directory::ldap {

std::expected<LinkSample, std::error_code> sample_link(int socket, ReadClock::time_point at) {
  // Zeroed first, because a kernel with a shorter tcp_info fills in only the fields it knows.
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
  return LinkSample{std::chrono::microseconds(info.tcpi_rtt), std::chrono::microseconds(info.tcpi_min_rtt),
                    info.tcpi_bytes_received, info.tcpi_rcv_ooopack, at};
}

std::expected<void, std::error_code> clamp_window(int socket, std::uint32_t clamp) {
  // The kernel takes this option as an int, so `clamp` must not exceed INT_MAX.
  const int value = static_cast<int>(clamp);
  if (setsockopt(socket, IPPROTO_TCP, TCP_WINDOW_CLAMP, &value, sizeof value) != 0) {
    return std::unexpected(std::error_code(errno, std::system_category()));
  }
  return {};
}

}  // namespace directory::ldap
