#include "directory/ldap/url/utf8_decode.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace directory::ldap::url_parsing {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

struct SequenceShape {
  std::size_t continuation_bytes;
  // The range allowed for the first continuation byte; it excludes overlong forms, surrogates
  // and code points above U+10FFFF.
  std::uint8_t first_lowest;
  std::uint8_t first_highest;
};

// Nothing for bytes that cannot start a sequence.
std::optional<SequenceShape> shape_of(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) {
    return SequenceShape{1, 0x80, 0xBF};
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return SequenceShape{2, lead == 0xE0 ? std::uint8_t{0xA0} : std::uint8_t{0x80},
                         lead == 0xED ? std::uint8_t{0x9F} : std::uint8_t{0xBF}};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return SequenceShape{3, lead == 0xF0 ? std::uint8_t{0x90} : std::uint8_t{0x80},
                         lead == 0xF4 ? std::uint8_t{0x8F} : std::uint8_t{0xBF}};
  }
  return std::nullopt;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t index = 0;
  while (index < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[index]);
    if (lead < 0x80) {
      text += bytes[index];
      ++index;
      continue;
    }
    const auto shape = shape_of(lead);
    if (!shape) {
      text += replacement_character;
      ++index;
      continue;
    }
    std::size_t next = index + 1;
    bool complete = true;
    for (std::size_t seen = 0; seen < shape->continuation_bytes; ++seen, ++next) {
      const std::uint8_t lowest = seen == 0 ? shape->first_lowest : 0x80;
      const std::uint8_t highest = seen == 0 ? shape->first_highest : 0xBF;
      if (next >= bytes.size() || static_cast<unsigned char>(bytes[next]) < lowest ||
          static_cast<unsigned char>(bytes[next]) > highest) {
        complete = false;
        break;
      }
    }
    // An incomplete sequence is replaced once, and the byte that broke it is read afresh.
    if (complete) {
      text += bytes.substr(index, next - index);
    } else {
      text += replacement_character;
    }
    index = next;
  }
  return text;
}

}  // namespace directory::ldap::url_parsing
