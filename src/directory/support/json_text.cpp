#include "directory/support/json_text.h"

#include <algorithm>
#include <array>

namespace directory {

namespace {

// One look-up per byte: documents run to tens of megabytes.
constexpr auto escaped_bytes = [] {
  std::array<bool, 256> escaped{};
  for (std::size_t byte = 0; byte < 0x20; ++byte) {
    escaped[byte] = true;
  }
  escaped['"'] = true;
  escaped['\\'] = true;
  return escaped;
}();

// Without the cast, bytes from 0x80 up would be negative indexes where char is signed.
bool needs_escape(char c) { return escaped_bytes[static_cast<unsigned char>(c)]; }

void append_escape(std::string& out, char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default:
      break;
  }
  constexpr std::array<char, 16> hex{'0', '1', '2', '3', '4', '5', '6', '7',
                                     '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  const auto byte = static_cast<unsigned char>(c);
  out += "\\u00";
  out += hex[byte >> 4];
  out += hex[byte & 0x0f];
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  // Runs without anything to escape, nearly always the whole text, go in at once.
  for (auto start = text.begin(); start != text.end();) {
    const auto special = std::find_if(start, text.end(), needs_escape);
    out.append(start, special);
    if (special == text.end()) {
      break;
    }
    append_escape(out, *special);
    // When the escaped byte was the last one, start now equals the end and the loop stops.
    start = special + 1;
  }
  out += '"';
}

}  // namespace directory
