// The target of every record and span that crewlist writes itself.
#pragma once

#include <string_view>

namespace crewlist {

inline constexpr std::string_view log_target = "crewlist";

}  // namespace crewlist
