#include "directory/utf8_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace directory {
namespace {

struct Sequence {
  std::size_t length;  // bytes taken, at least one
  bool valid;
};

bool in_range(unsigned char byte, std::uint8_t low, std::uint8_t high) { return byte >= low && byte <= high; }

// Reads the sequence that starts at `position`. An invalid one covers the longest prefix that
// could still have begun a well-formed character, which is what a single U+FFFD replaces.
Sequence sequence_at(std::string_view bytes, std::size_t position) {
  const auto lead = static_cast<unsigned char>(bytes[position]);
  if (lead < 0x80) {
    return {1, true};
  }
  std::size_t length = 0;
  std::uint8_t second_low = 0x80;
  std::uint8_t second_high = 0xBF;
  if (in_range(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3;
    second_low = 0xA0;
  } else if (lead == 0xED) {
    length = 3;
    second_high = 0x9F;  // no surrogates
  } else if (in_range(lead, 0xE1, 0xEF)) {
    length = 3;
  } else if (lead == 0xF0) {
    length = 4;
    second_low = 0x90;
  } else if (in_range(lead, 0xF1, 0xF3)) {
    length = 4;
  } else if (lead == 0xF4) {
    length = 4;
    second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  for (std::size_t offset = 1; offset < length; ++offset) {
    if (position + offset >= bytes.size()) {
      return {offset, false};
    }
    const auto byte = static_cast<unsigned char>(bytes[position + offset]);
    const bool fits = offset == 1 ? in_range(byte, second_low, second_high) : in_range(byte, 0x80, 0xBF);
    if (!fits) {
      return {offset, false};
    }
  }
  return {length, true};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t position = 0; position < bytes.size();) {
    // Directory values are mostly ASCII: eight such bytes are passed over at once.
    if (std::uint64_t word = 0; bytes.size() - position >= sizeof word) {
      std::memcpy(&word, bytes.data() + position, sizeof word);
      if ((word & 0x8080808080808080U) == 0) {
        position += sizeof word;
        continue;
      }
    }
    const Sequence sequence = sequence_at(bytes, position);
    if (!sequence.valid) {
      return false;
    }
    position += sequence.length;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  static constexpr std::string_view replacement_character = "\xEF\xBF\xBD";
  std::string repaired;
  repaired.reserve(bytes.size());
  for (std::size_t position = 0; position < bytes.size();) {
    const Sequence sequence = sequence_at(bytes, position);
    if (sequence.valid) {
      repaired.append(bytes.substr(position, sequence.length));
    } else {
      repaired.append(replacement_character);
    }
    position += sequence.length;
  }
  return repaired;
}

}  // namespace directory
