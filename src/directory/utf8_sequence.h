// Single UTF-8 sequences, for code that walks text a character at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace directory {

// Length of the well-formed UTF-8 sequence that starts at `offset` (shortest form, no
// surrogates, at most U+10FFFF), or 0 when the bytes there are not one. `offset` < size.
std::size_t utf8_sequence_length(std::string_view text, std::size_t offset);

// The code point of one well-formed sequence, as measured by `utf8_sequence_length`.
char32_t utf8_code_point(std::string_view sequence);

}  // namespace directory
