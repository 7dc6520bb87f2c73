// The long-link window rule carried out on a TCP socket: what TCP_INFO reports goes in, the
// clamp comes out as TCP_WINDOW_CLAMP.
#pragma once

#include <cstdint>
#include <expected>
#include <system_error>

#include "directory/ldap/io/long_link_window.h"

namespace directory::ldap {

// The round trips and bytes received that the kernel reports for `socket`, taken at `at`.
std::expected<LinkSample, std::error_code> sample_link(int socket, ReadClock::time_point at);

// Caps the window `socket` advertises at `clamp` bytes.
std::expected<void, std::error_code> clamp_window(int socket, std::uint32_t clamp);

// What the reader keeps between its socket reads.
class WindowClamp {
 public:
  // After each socket read. The clamp only spares the server work, so a socket that cannot report
  // or take one is read as it is.
  void socket_read(int socket, ReadClock::time_point at);

 private:
  WindowProbe probe_;
};

}  // namespace directory::ldap
