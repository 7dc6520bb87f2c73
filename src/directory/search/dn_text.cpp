// The text forms of a parsed DN: the string form the programs write, and the rendering for logs.
#include <fmt/format.h>

#include <cstdint>
#include <iterator>

#include "directory/search/dn.h"
#include "directory/search/dn_characters.h"
#include "directory/support/utf8.h"

namespace directory {

namespace {

using dn_characters::byte_of;
using dn_characters::is_control;
using dn_characters::is_special;

constexpr std::string_view lower_hex_digits = "0123456789abcdef";

void append_attribute_type(std::string& out, const AttributeType& type) {
  if (const auto* descriptor = std::get_if<Descriptor>(&type)) {
    out += descriptor->name;
    return;
  }
  bool first = true;
  for (const std::uint64_t arc : std::get<NumericOid>(type).arcs) {
    if (!first) {
      out += '.';
    }
    first = false;
    fmt::format_to(std::back_inserter(out), "{}", arc);
  }
}

// Whether RFC 4514 needs a backslash before the byte at `offset` of a value written as text:
// a special anywhere, a "#" or blank that would start the value, a blank that would end it.
bool needs_escape(std::string_view value, std::size_t offset) {
  const char c = value[offset];
  return is_special(c) || ((c == '#' || c == ' ') && offset == 0) || (c == ' ' && offset + 1 == value.size());
}

// The value as text with no more escapes than a parser needs to read it back: a DN without
// such characters is written exactly as it is stored, other UTF-8 included. NUL, which a
// string may not carry bare, is written as a hex pair.
void append_string_value(std::string& out, std::string_view value) {
  std::size_t run_start = 0;
  for (std::size_t offset = 0; offset < value.size(); ++offset) {
    const bool nul = value[offset] == '\0';
    if (!nul && !needs_escape(value, offset)) {
      continue;
    }
    out.append(value.substr(run_start, offset - run_start));
    out += '\\';
    out += nul ? std::string_view("00") : value.substr(offset, 1);
    run_start = offset + 1;
  }
  out.append(value.substr(run_start));
}

// A quoted, escaped rendering that keeps every byte visible.
void append_quoted(std::string& out, std::string_view bytes) {
  out += '"';
  for (std::size_t offset = 0; offset < bytes.size();) {
    const std::size_t length = utf8_sequence_length(bytes, offset);
    const std::string_view unit = bytes.substr(offset, length == 0 ? 1 : length);
    offset += unit.size();
    if (length == 0) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte_of(unit.front()));
      continue;
    }
    switch (unit.front()) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (is_control(unit)) {
      const unsigned code = unit.size() == 1 ? byte_of(unit.front()) : byte_of(unit[1]);
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", code);
      continue;
    }
    out += unit;
  }
  out += '"';
}

}  // namespace

std::string dn_to_text(const ParsedDn& dn) {
  std::string text;
  for (std::size_t r = 0; r < dn.rdns.size(); ++r) {
    if (r > 0) {
      text += ',';
    }
    const Rdn& rdn = dn.rdns[r];
    for (std::size_t c = 0; c < rdn.size(); ++c) {
      if (c > 0) {
        text += '+';
      }
      append_attribute_type(text, rdn[c].attribute_type);
      text += '=';
      const std::string& value = rdn[c].value;
      if (is_valid_utf8(value)) {
        append_string_value(text, value);
      } else {
        text += '#';
        for (const char byte : value) {
          text += lower_hex_digits[byte_of(byte) >> 4U];
          text += lower_hex_digits[byte_of(byte) & 0x0FU];
        }
      }
    }
  }
  return text;
}

std::string diagnostic_rendering(const ParsedDn& dn) {
  std::string out = "ParsedDn { rdns: [";
  for (std::size_t r = 0; r < dn.rdns.size(); ++r) {
    out += r > 0 ? ", [" : "[";
    const Rdn& rdn = dn.rdns[r];
    for (std::size_t c = 0; c < rdn.size(); ++c) {
      out += c > 0 ? ", " : "";
      out += "Component { attribute_type: ";
      if (const auto* descriptor = std::get_if<Descriptor>(&rdn[c].attribute_type)) {
        out += "Descriptor(";
        append_quoted(out, descriptor->name);
      } else {
        out += "NumericOid([";
        bool first = true;
        for (const std::uint64_t arc : std::get<NumericOid>(rdn[c].attribute_type).arcs) {
          out += first ? "" : ", ";
          first = false;
          fmt::format_to(std::back_inserter(out), "{}", arc);
        }
        out += "]";
      }
      out += "), value: ";
      append_quoted(out, rdn[c].value);
      out += " }";
    }
    out += "]";
  }
  out += "] }";
  return out;
}

}  // namespace directory
