#include "directory/utf8_sequence.h"

#include <cstdint>

namespace directory {

namespace {

std::uint8_t byte_at(std::string_view text, std::size_t offset) { return static_cast<std::uint8_t>(text[offset]); }

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0U) == 0x80U; }

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t offset) {
  const std::uint8_t lead = byte_at(text, offset);
  if (lead < 0x80U) {
    return 1;
  }
  std::size_t length = 0;
  // The range the second byte must fall in excludes overlong forms, surrogates and code
  // points above U+10FFFF (RFC 3629, section 4).
  std::uint8_t second_low = 0x80U;
  std::uint8_t second_high = 0xBFU;
  if (lead >= 0xC2U && lead <= 0xDFU) {
    length = 2;
  } else if (lead >= 0xE0U && lead <= 0xEFU) {
    length = 3;
    if (lead == 0xE0U) {
      second_low = 0xA0U;
    } else if (lead == 0xEDU) {
      second_high = 0x9FU;
    }
  } else if (lead >= 0xF0U && lead <= 0xF4U) {
    length = 4;
    if (lead == 0xF0U) {
      second_low = 0x90U;
    } else if (lead == 0xF4U) {
      second_high = 0x8FU;
    }
  } else {
    return 0;
  }
  if (text.size() - offset < length) {
    return 0;
  }
  const std::uint8_t second = byte_at(text, offset + 1);
  if (second < second_low || second > second_high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (!is_continuation(byte_at(text, offset + i))) {
      return 0;
    }
  }
  return length;
}

char32_t utf8_code_point(std::string_view sequence) {
  const std::uint8_t lead = byte_at(sequence, 0);
  if (sequence.size() == 1) {
    return lead;
  }
  // The lead byte keeps 7 - length bits of the code point; each continuation byte adds 6.
  char32_t code_point = lead & (0x7FU >> sequence.size());
  for (std::size_t i = 1; i < sequence.size(); ++i) {
    code_point = (code_point << 6U) | (byte_at(sequence, i) & 0x3FU);
  }
  return code_point;
}

}  // namespace directory
