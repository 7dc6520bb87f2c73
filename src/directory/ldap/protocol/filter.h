// Search filters: the string form of RFC 4515 turned into the BER form of RFC 4511.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "directory/ldap/protocol/ber_writer.h"

namespace directory::ldap {

struct FilterParseError {};

// "filter parse error".
std::string display_text(const FilterParseError& error);

// Nesting of and, or and not deeper than this is refused rather than recursed into.
inline constexpr unsigned max_filter_depth = 64;

// Appends the BER encoding of `text` to `writer`. The whole text must be one parenthesised
// filter; an empty and or or list is refused. On failure the writer holds a partial element and
// is only good for discarding.
std::expected<void, FilterParseError> write_filter(BerWriter& writer, std::string_view text);

}  // namespace directory::ldap
