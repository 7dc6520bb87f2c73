// Byte vectors written as text in tests: hexadecimal octet pairs and 'quoted' ASCII runs, for
// example "04 02 'cn'". Comparing their hexadecimal forms gives readable failure messages.
#pragma once

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace directory::ldap::testing {

// Walks the text by index; at each position stands a space to skip, a quoted run or a hexadecimal
// pair. Thus "a3 'cn'" becomes a3 63 6e. Anything else throws std::invalid_argument, so a mistyped
// expectation does not pass as different bytes.
inline std::vector<std::byte> bytes_of(std::string_view text) {
  std::vector<std::byte> result;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex digit in byte text");
  };
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
    } else if (text[i] == '\'') {
      // A run ends at the next quote and has no escapes, so a quote octet itself must be written
      // as 27.
      const std::size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) throw std::invalid_argument("unterminated quote in byte text");
      for (const char c : text.substr(i + 1, end - i - 1)) result.push_back(static_cast<std::byte>(c));
      i = end + 1;
    } else {
      if (i + 1 >= text.size()) throw std::invalid_argument("odd hex digit count in byte text");
      // Both digits must be adjacent: "0 4" throws, because the space is taken for the second
      // digit.
      result.push_back(static_cast<std::byte>(nibble(text[i]) * 16 + nibble(text[i + 1])));
      i += 2;
    }
  }
  return result;
}

// Gives lower-case pairs with single spaces between them, and an empty string for no data.
inline std::string hex_of(std::span<const std::byte> data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string result;
  for (const std::byte b : data) {
    if (!result.empty()) result.push_back(' ');
    const auto value = std::to_integer<unsigned>(b);
    result.push_back(digits[value >> 4]);
    result.push_back(digits[value & 0xf]);
  }
  return result;
}

}  // namespace directory::ldap::testing
