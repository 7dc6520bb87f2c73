// The log targets that more than one layer writes under.
#pragma once

#include <string_view>

namespace directory::log {

// The target of every record written by the connection component: settings, TLS material,
// the session and the connection driver.
inline constexpr std::string_view connection_target = "directory::connection";

}  // namespace directory::log
