// JSON text written straight into a string, for documents too large to build as a tree first.
#pragma once

#include <ranges>
#include <string>
#include <string_view>

namespace directory {

// Appends `text` as a JSON string with minimal escaping: the quotation mark and the backslash
// after a backslash, \b \t \n \f \r, other bytes below 0x20 as \u00XX in lower-case hex,
// every other byte as it is. `text` must be UTF-8, as every text the programs print is by the
// time they print it.
void append_json_string(std::string& out, std::string_view text);

// Appends the texts as a JSON array of strings, in order.
template <std::ranges::input_range Texts>
void append_json_strings(std::string& out, const Texts& texts) {
  out += '[';
  bool first = true;
  for (const auto& text : texts) {
    if (!first) {
      out += ',';
    }
    first = false;
    append_json_string(out, text);
  }
  out += ']';
}

}  // namespace directory
