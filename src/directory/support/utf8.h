// UTF-8 text: single sequences for code that walks text a character at a time, and whole texts
// read from the outside (attribute values, file contents, file names) checked or repaired.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace directory {

// Length of the well-formed UTF-8 sequence that starts at `offset` (shortest form, no
// surrogates, at most U+10FFFF), or 0 when the bytes there are not one. `offset` < size.
std::size_t utf8_sequence_length(std::string_view text, std::size_t offset);

// The code point of one well-formed sequence, as measured by `utf8_sequence_length`.
char32_t utf8_code_point(std::string_view sequence);

bool is_valid_utf8(std::string_view bytes);

// Every ill-formed sequence replaced by U+FFFD, one replacement per maximal invalid subpart,
// so that a truncated multi-byte character costs one replacement and a stray byte one each.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace directory
