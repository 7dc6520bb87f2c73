// The timestamp that starts every log line.
#pragma once

#include <chrono>
#include <string>

namespace directory::log {

// RFC 3339 in UTC with microseconds: `YYYY-MM-DDTHH:MM:SS.ffffffZ`. Years past 9999 get a
// leading `+`; years before 1 are written with their sign in five characters.
std::string format_timestamp(std::chrono::sys_time<std::chrono::microseconds> time);

// The wall clock now, or "<unknown time>" when it cannot be read.
std::string current_timestamp();

}  // namespace directory::log
