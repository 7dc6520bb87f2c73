// The socket's side of the long-link window rule: what TCP_INFO reports goes in, the clamp comes
// out as TCP_WINDOW_CLAMP.
#pragma once

#include <cstdint>
#include <expected>
#include <system_error>

#include "directory/ldap/io/long_link_window.h"

namespace directory::ldap {

// The round trips, bytes received and segments out of order that the kernel reports for
// `socket`, taken at `at`.
std::expected<LinkSample, std::error_code> sample_link(int socket, ReadClock::time_point at);

// Caps the window `socket` advertises at `clamp` bytes.
std::expected<void, std::error_code> clamp_window(int socket, std::uint32_t clamp);

}  // namespace directory::ldap
