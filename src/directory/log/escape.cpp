#include "directory/log/escape.h"

#include <fmt/format.h>

#include <cstdint>

#include "directory/log/log.h"
#include "directory/support/utf8.h"

namespace directory::log {
namespace {

// UTF-8 encodes U+0080..U+009F as 0xC2 followed by the code point's own byte.
bool starts_c1_control(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]) == 0xC2 && at + 1 < text.size() &&
         static_cast<unsigned char>(text[at + 1]) >= 0x80 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

void append_code_point(std::string& out, char32_t code) {
  fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(code));
}

// The length of the line separator, paragraph separator or bidirectional formatting character
// that starts at `at`, 0 where none does. Only two lead bytes begin one of them.
std::size_t rearranging_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead != 0xD8 && lead != 0xE2) {
    return 0;
  }
  const std::size_t length = utf8_sequence_length(text, at);
  return length != 0 && rearranges_display(utf8_code_point(text.substr(at, length))) ? length : 0;
}

// Writes \u{hex} for the rearranging character at `at`, if one starts there; returns its length.
std::size_t append_rearranging_escape(std::string& out, std::string_view text, std::size_t at) {
  const std::size_t length = rearranging_length(text, at);
  if (length != 0) {
    append_code_point(out, utf8_code_point(text.substr(at, length)));
  }
  return length;
}

// Writes the escape of the control or rearranging character that starts at `at`, if one does:
// \n, \r, \t, \0 or \u{hex}. Returns the bytes it stands for, 0 where none starts.
std::size_t append_control_escape(std::string& out, std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  switch (byte) {
    case '\n':
      out += "\\n";
      return 1;
    case '\r':
      out += "\\r";
      return 1;
    case '\t':
      out += "\\t";
      return 1;
    case '\0':
      out += "\\0";
      return 1;
    default:
      break;
  }
  if (byte < 0x20 || byte == 0x7F) {
    append_code_point(out, byte);
    return 1;
  }
  if (starts_c1_control(text, at)) {
    append_code_point(out, static_cast<unsigned char>(text[at + 1]));
    return 2;
  }
  return append_rearranging_escape(out, text, at);
}

// Every character of `text` as it is but the control characters, which are escaped, and those
// that `needs_backslash` picks, which get a backslash in front.
template <typename Predicate>
void append_controls_escaped(std::string& out, std::string_view text, Predicate needs_backslash) {
  for (std::size_t at = 0; at < text.size();) {
    if (needs_backslash(text[at])) {
      out.push_back('\\');
    } else if (const std::size_t escaped = append_control_escape(out, text, at); escaped != 0) {
      at += escaped;
      continue;
    }
    out.push_back(text[at]);
    ++at;
  }
}

}  // namespace

void append_escaped_message(std::string& out, std::string_view message) {
  for (std::size_t at = 0; at < message.size(); ++at) {
    const auto byte = static_cast<unsigned char>(message[at]);
    switch (byte) {
      case 0x07:
      case 0x08:
      case 0x0C:
      case 0x1B:
      case 0x7F:
        fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
        break;
      default:
        if (starts_c1_control(message, at)) {
          append_code_point(out, static_cast<unsigned char>(message[++at]));
        } else if (const std::size_t rearranging = append_rearranging_escape(out, message, at); rearranging != 0) {
          at += rearranging - 1;
        } else {
          out.push_back(message[at]);
        }
    }
  }
}

bool rearranges_display(char32_t code_point) {
  return code_point == 0x061C || code_point == 0x200E || code_point == 0x200F ||
         (code_point >= 0x2028 && code_point <= 0x202E) || (code_point >= 0x2066 && code_point <= 0x2069);
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  append_controls_escaped(out, text, [](char c) { return c == '"' || c == '\\'; });
  out.push_back('"');
}

std::string escaped_text(std::string_view text) {
  const std::string repaired = replace_invalid_utf8(text);
  std::string out;
  out.reserve(repaired.size());
  append_controls_escaped(out, repaired, [](char) { return false; });
  return out;
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

}  // namespace directory::log
