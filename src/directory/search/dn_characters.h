// The characters of the DN string form, shared by its parser, its error report and its writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace directory::dn_characters {

inline std::uint8_t byte_of(char c) { return static_cast<std::uint8_t>(c); }

// The characters a string value can only carry escaped.
inline bool is_special(char c) {
  switch (c) {
    case ',':
    case '+':
    case '"':
    case '\\':
    case '<':
    case '>':
    case ';':
      return true;
    default:
      return false;
  }
}

// Whether a displayed character (see `unit_length`) is a C0 or C1 control or DEL.
bool is_control(std::string_view unit);

// One displayed character: a well-formed UTF-8 sequence, or a single byte that is not one.
std::size_t unit_length(std::string_view text, std::size_t offset);

}  // namespace directory::dn_characters
