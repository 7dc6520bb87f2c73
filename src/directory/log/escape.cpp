#include "directory/log/escape.h"

#include <fmt/format.h>

#include "directory/log/log.h"

namespace directory::log {
namespace {

// UTF-8 encodes U+0080..U+009F as 0xC2 followed by the code point's own byte.
bool starts_c1_control(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]) == 0xC2 && at + 1 < text.size() &&
         static_cast<unsigned char>(text[at + 1]) >= 0x80 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
}

void append_code_point(std::string& out, unsigned char code) { fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", code); }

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
        } else {
          out.push_back(message[at]);
        }
    }
  }
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          append_code_point(out, byte);
        } else if (starts_c1_control(text, at)) {
          append_code_point(out, static_cast<unsigned char>(text[++at]));
        } else {
          out.push_back(text[at]);
        }
    }
  }
  out.push_back('"');
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

}  // namespace directory::log
