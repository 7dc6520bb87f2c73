// Checks and repairs of UTF-8 text read from the outside (file contents, file names).
#pragma once

#include <string>
#include <string_view>

namespace directory {

bool is_valid_utf8(std::string_view bytes);

// Every ill-formed sequence replaced by U+FFFD, one replacement per maximal invalid subpart,
// so that a truncated multi-byte character costs one replacement and a stray byte one each.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace directory
