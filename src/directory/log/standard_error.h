// Unbuffered writes to standard error, for complaints that must not wait for or mix with stdio.
#pragma once

#include <string_view>

namespace directory::log {

// Writes all of the text, retrying after interruptions and waiting while a standard error left
// non-blocking is full; a failure is dropped, as there is nowhere left to report it.
void write_standard_error(std::string_view text);

}  // namespace directory::log
