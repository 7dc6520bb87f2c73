/*
 * Measures and classifies single displayed characters for code that walks a DN.
 */
#include "directory/search/dn_characters.h"

#include "directory/support/utf8.h"

namespace directory::dn_characters {

std::size_t unit_length(std::string_view text, std::size_t offset) {
  const std::size_t length = utf8_sequence_length(text, offset);
  // A length of 0 marks a malformed sequence; counting one byte keeps a caller's scan advancing.
  return length == 0 ? 1 : length;
}

bool is_control(std::string_view unit) {
  // `unit` must not be empty.
  const std::uint8_t first = byte_of(unit.front());
  if (unit.size() == 1) {
    return first < 0x20U || first == 0x7FU;
  }
  return unit.size() == 2 && first == 0xC2U && byte_of(unit[1]) < 0xA0U;  // U+0080 to U+009F
}

}  // namespace directory::dn_characters
