/*
 * Repairs the UTF-8 first, then walks the result byte by byte and writes control characters as
 * visible escapes. The order matters: the check after a 0xC2 byte reads the next one without a
 * bounds test, which only well-formed text allows.
 */
#include "directory/support/escaped_text.h"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>

#include "directory/support/utf8.h"

namespace directory {
namespace {

void append_code_point(std::string& out, std::uint8_t code) {
  fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", code);
}

}  // namespace

std::string escaped_text(std::string_view text) {
  const std::string repaired = replace_invalid_utf8(text);
  std::string out;
  out.reserve(repaired.size());
  for (std::size_t at = 0; at < repaired.size(); ++at) {
    const auto byte = static_cast<std::uint8_t>(repaired[at]);
    switch (byte) {
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (byte < 0x20U || byte == 0x7FU) {
      append_code_point(out, byte);
    } else if (byte == 0xC2U && static_cast<std::uint8_t>(repaired[at + 1]) < 0xA0U) {
      // U+0080 to U+009F, whose second byte is the code point; the text is well formed, so a
      // continuation byte follows.
      append_code_point(out, static_cast<std::uint8_t>(repaired[++at]));
    } else {
      out.push_back(repaired[at]);
    }
  }
  return out;
}

}  // namespace directory
