/*
 * Writes bytes that a URL component may not hold as escapes, and turns escapes back into bytes. No
 * set contains '%', so escapes already in the text survive encoding, and encoding twice with one
 * set changes nothing more. Decoded text may be invalid UTF-8 or contain NUL, which callers have
 * to deal with.
 */
#include "directory/ldap/url/percent_encoding.h"

#include <optional>

namespace directory::ldap::url_parsing {
namespace {

bool in_set(unsigned char byte, PercentEncodeSet set) {
  // Common to the sets, so the lists below need to name printable ASCII only.
  if (byte < 0x20 || byte > 0x7E) {
    return true;
  }
  const auto in = [byte](std::string_view members) { return members.find(static_cast<char>(byte)) != std::string_view::npos; };
  switch (set) {
    case PercentEncodeSet::C0Control:
      return false;
    case PercentEncodeSet::Fragment:
      return in(" \"<>`");
    case PercentEncodeSet::Query:
      return in(" \"#<>");
    case PercentEncodeSet::SpecialQuery:
      return in(" \"#<>'");
    case PercentEncodeSet::Path:
      return in(" \"#<>?^`{}");
    case PercentEncodeSet::Userinfo:
      return in(" \"#<>?^`{}/:;=@[\\]|");
  }
  return true;
}

std::optional<unsigned char> hex_value(char digit) {
  if (digit >= '0' && digit <= '9') {
    return static_cast<unsigned char>(digit - '0');
  }
  if (digit >= 'a' && digit <= 'f') {
    return static_cast<unsigned char>(digit - 'a' + 10);
  }
  if (digit >= 'A' && digit <= 'F') {
    return static_cast<unsigned char>(digit - 'A' + 10);
  }
  return std::nullopt;
}

}  // namespace

void append_percent_encoded(std::string& output, std::string_view text, PercentEncodeSet set) {
  static constexpr std::string_view hex_digits = "0123456789ABCDEF";
  for (const char character : text) {
    const auto byte = static_cast<unsigned char>(character);
    if (in_set(byte, set)) {
      output += '%';
      output += hex_digits[byte >> 4];
      output += hex_digits[byte & 0x0F];
    } else {
      output += character;
    }
  }
}

std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    // Both digits must lie within the text; a "%4" at the end is copied as it stands.
    if (text[index] == '%' && index + 2 < text.size()) {
      const auto high = hex_value(text[index + 1]);
      const auto low = hex_value(text[index + 2]);
      if (high && low) {
        decoded += static_cast<char>((*high << 4) | *low);
        // Together with the loop's increment this passes the whole escape. The decoded byte is not
        // looked at again, so "%2541" gives "%41" and not "A".
        index += 2;
        continue;
      }
    }
    decoded += text[index];
  }
  return decoded;
}

}  // namespace directory::ldap::url_parsing
