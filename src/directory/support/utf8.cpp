#include "directory/support/utf8.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace directory {
namespace {

std::uint8_t byte_at(std::string_view text, std::size_t offset) { return static_cast<std::uint8_t>(text[offset]); }

bool in_range(std::uint8_t byte, std::uint8_t low, std::uint8_t high) { return byte >= low && byte <= high; }

// What a byte asks of the bytes after it, looked up in one step: DN parsing asks at every byte
// beyond ASCII. The range of the second byte excludes overlong forms, surrogates and code points
// above U+10FFFF (RFC 3629, section 4).
struct LeadByte {
  std::uint8_t length;  // 0: no sequence of two or more bytes starts with this byte
  std::uint8_t second_low;
  std::uint8_t second_high;
};

constexpr auto lead_bytes = [] {
  // Every field set here: g++ 12 at -O2 drops default member initializers from this table.
  std::array<LeadByte, 256> leads{};
  for (auto& lead : leads) {
    lead = {0, 0x80, 0xBF};
  }
  for (std::size_t lead = 0xC2; lead <= 0xDF; ++lead) {
    leads[lead].length = 2;
  }
  for (std::size_t lead = 0xE0; lead <= 0xEF; ++lead) {
    leads[lead].length = 3;
  }
  for (std::size_t lead = 0xF0; lead <= 0xF4; ++lead) {
    leads[lead].length = 4;
  }
  leads[0xE0].second_low = 0xA0;
  leads[0xED].second_high = 0x9F;
  leads[0xF0].second_low = 0x90;
  leads[0xF4].second_high = 0x8F;
  return leads;
}();

const LeadByte& lead_byte(std::uint8_t lead) { return lead_bytes[lead]; }

// The bytes that one U+FFFD replaces where no well-formed sequence starts: the longest prefix
// that could still have begun one, at least the byte itself.
std::size_t invalid_subpart_length(std::string_view text, std::size_t offset) {
  const LeadByte& lead = lead_byte(byte_at(text, offset));
  std::size_t length = 1;
  while (length < lead.length && offset + length < text.size()) {
    const std::uint8_t byte = byte_at(text, offset + length);
    const bool fits = length == 1 ? in_range(byte, lead.second_low, lead.second_high) : in_range(byte, 0x80, 0xBF);
    if (!fits) {
      break;
    }
    ++length;
  }
  return length;
}

// Inline in the whole-text checks: rollcall checks every value it receives, and g++ keeps a call
// here without the hint, which costs about a third of the check's time.
inline std::size_t well_formed_length(std::string_view text, std::size_t offset) {
  const std::uint8_t first = byte_at(text, offset);
  if (first < 0x80) {
    return 1;
  }
  const LeadByte& lead = lead_byte(first);
  if (lead.length == 0 || text.size() - offset < lead.length) {
    return 0;
  }
  if (!in_range(byte_at(text, offset + 1), lead.second_low, lead.second_high)) {
    return 0;
  }
  for (std::size_t i = 2; i < lead.length; ++i) {
    if (!in_range(byte_at(text, offset + i), 0x80, 0xBF)) {
      return 0;
    }
  }
  return lead.length;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view text, std::size_t offset) {
  return well_formed_length(text, offset);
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
    const std::size_t length = well_formed_length(bytes, position);
    if (length == 0) {
      return false;
    }
    position += length;
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  static constexpr std::string_view replacement_character = "\xEF\xBF\xBD";
  std::string repaired;
  repaired.reserve(bytes.size());
  for (std::size_t position = 0; position < bytes.size();) {
    if (const std::size_t length = well_formed_length(bytes, position); length != 0) {
      repaired.append(bytes.substr(position, length));
      position += length;
    } else {
      repaired.append(replacement_character);
      position += invalid_subpart_length(bytes, position);
    }
  }
  return repaired;
}

}  // namespace directory
