// Letter case of ASCII letters only, with no locale: protocol keywords such as attribute
// descriptions and level names are ASCII, and a byte outside A-Z is never folded.
#pragma once

#include <algorithm>
#include <string_view>

namespace directory {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
  return std::ranges::equal(left, right, [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

// Orders texts as their lower-cased bytes, unsigned; transparent, so maps keyed by std::string
// are looked up with string views.
struct AsciiCaseLess {
  using is_transparent = void;

  constexpr bool operator()(std::string_view left, std::string_view right) const {
    return std::ranges::lexicographical_compare(left, right, [](char a, char b) {
      return static_cast<unsigned char>(ascii_lower(a)) < static_cast<unsigned char>(ascii_lower(b));
    });
  }
};

}  // namespace directory
