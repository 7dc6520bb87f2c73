#include "directory/search/dn.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <utility>

#include "directory/support/utf8.h"

namespace directory {

namespace {

constexpr std::string_view attribute_type_item = "attribute type";
constexpr std::string_view letter_item = "letter";
constexpr std::string_view digit_item = "digit";
constexpr std::string_view hex_digit_item = "hex digit";
constexpr std::string_view hyphen_item = "'-'";
constexpr std::string_view dot_item = "'.'";
constexpr std::string_view equals_item = "'='";
constexpr std::string_view comma_item = "','";
constexpr std::string_view plus_item = "'+'";
constexpr std::string_view value_character_item = "value character";
constexpr std::string_view escapable_character_item = "escapable character";
constexpr std::string_view end_of_input_item = "end of input";

constexpr std::string_view lower_hex_digits = "0123456789abcdef";

std::uint8_t byte_of(char c) { return static_cast<std::uint8_t>(c); }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned hex_value(char c) {
  if (is_digit(c)) {
    return static_cast<unsigned>(c - '0');
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<unsigned>(c - 'a' + 10);
  }
  return static_cast<unsigned>(c - 'A' + 10);
}

// The characters a string value can only carry escaped.
bool is_special(char c) {
  switch (c) {
    case ',':
    case '+':
    case '"':
    case '\\':
    case '<':
    case '>':
    case ';':
      return true;
    default:
      return false;
  }
}

// What a backslash may precede besides two hex digits: the specials, and the blank, "#" and
// "=" that RFC 4514 lets a writer escape at the start or end of a value.
bool is_escapable(char c) { return is_special(c) || c == ' ' || c == '#' || c == '='; }

// Walks the text once, left to right, without recursion: a DN of many thousands of RDNs costs
// no more than its length.
class DnParser {
 public:
  explicit DnParser(std::string_view text) : text_(text) {}

  std::expected<ParsedDn, DnParseError> parse() {
    ParsedDn dn;
    if (text_.empty()) {
      return dn;
    }
    while (true) {
      Rdn rdn;
      while (true) {
        Component component;
        if (!parse_attribute_type(component.attribute_type) || !parse_value(component.value)) {
          return std::unexpected(DnParseError{std::string(text_), {std::move(*problem_)}});
        }
        rdn.push_back(std::move(component));
        if (at_end() || peek() != '+') {
          break;
        }
        ++pos_;
      }
      dn.rdns.push_back(std::move(rdn));
      if (at_end()) {
        return dn;
      }
      ++pos_;  // the ",": a value ends only at the end, a "," or a "+"
    }
  }

 private:
  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return text_[pos_]; }

  bool fail(std::vector<std::string_view> expected) {
    DnParseProblem problem{pos_, 0, std::nullopt, std::move(expected)};
    if (!at_end()) {
      const std::size_t length = utf8_sequence_length(text_, pos_);
      problem.length = length == 0 ? 1 : length;
      problem.found = std::string(text_.substr(pos_, problem.length));
    }
    problem_ = std::move(problem);
    return false;
  }

  bool parse_attribute_type(AttributeType& type) {
    if (!at_end() && is_letter(peek())) {
      return parse_descriptor(type);
    }
    if (!at_end() && is_digit(peek())) {
      return parse_numeric_oid(type);
    }
    return fail({attribute_type_item});
  }

  bool parse_descriptor(AttributeType& type) {
    const std::size_t start = pos_;
    ++pos_;
    while (!at_end() && (is_letter(peek()) || is_digit(peek()) || peek() == '-')) {
      ++pos_;
    }
    if (at_end() || peek() != '=') {
      return fail({letter_item, digit_item, hyphen_item, equals_item});
    }
    type = Descriptor{std::string(text_.substr(start, pos_ - start))};
    ++pos_;
    return true;
  }

  // Arcs are written without leading zeros, as RFC 4512 has them, so that the text form of a
  // parsed OID is the text it came from; and there are at least two of them, so that "2=x" is a
  // mistake rather than an attribute type.
  bool parse_numeric_oid(AttributeType& type) {
    NumericOid oid;
    while (true) {
      if (at_end() || !is_digit(peek())) {
        return fail({digit_item});
      }
      std::uint64_t arc = 0;
      const bool leading_zero = peek() == '0';
      const bool may_end = !oid.arcs.empty();
      if (leading_zero) {
        ++pos_;
      } else {
        while (!at_end() && is_digit(peek())) {
          const auto digit = static_cast<std::uint64_t>(peek() - '0');
          if (arc > (UINT64_MAX - digit) / 10) {
            return fail(arc_end_items(false, may_end));
          }
          arc = arc * 10 + digit;
          ++pos_;
        }
      }
      oid.arcs.push_back(arc);
      if (!at_end() && peek() == '.') {
        ++pos_;
        continue;
      }
      if (may_end && !at_end() && peek() == '=') {
        ++pos_;
        type = std::move(oid);
        return true;
      }
      return fail(arc_end_items(!leading_zero, may_end));
    }
  }

  // What may follow the digits of an arc: more digits unless it is a lone 0 or too large to
  // grow, and "=" only once the OID has its second arc.
  static std::vector<std::string_view> arc_end_items(bool more_digits, bool may_end) {
    std::vector<std::string_view> items;
    if (more_digits) {
      items.push_back(digit_item);
    }
    items.push_back(dot_item);
    if (may_end) {
      items.push_back(equals_item);
    }
    return items;
  }

  bool at_value_end() const { return at_end() || peek() == ',' || peek() == '+'; }

  bool parse_value(std::string& value) {
    if (!at_end() && peek() == '#') {
      ++pos_;
      return parse_hex_value(value);
    }
    return parse_string_value(value);
  }

  bool parse_hex_value(std::string& value) {
    while (true) {
      if (at_end() || !is_hex_digit(peek())) {
        return fail({hex_digit_item});
      }
      const unsigned high = hex_value(peek());
      ++pos_;
      if (at_end() || !is_hex_digit(peek())) {
        return fail({hex_digit_item});
      }
      value.push_back(static_cast<char>(high * 16 + hex_value(peek())));
      ++pos_;
      if (at_value_end()) {
        return true;
      }
      if (!is_hex_digit(peek())) {
        return fail({hex_digit_item, comma_item, plus_item, end_of_input_item});
      }
    }
  }

  bool parse_string_value(std::string& value) {
    while (true) {
      const std::size_t run_start = pos_;
      std::size_t length = 0;
      // A DN is UTF-8 text; a byte that is not part of a character cannot stand for itself.
      // ASCII, nearly every byte of a DN, is a character of one byte.
      while (!at_end() && !is_special(peek()) &&
             (length = byte_of(peek()) < 0x80 ? 1 : utf8_sequence_length(text_, pos_)) != 0) {
        pos_ += length;
      }
      value.append(text_.substr(run_start, pos_ - run_start));
      if (at_value_end()) {
        return true;
      }
      if (peek() != '\\') {
        return fail({value_character_item, comma_item, plus_item, end_of_input_item});
      }
      ++pos_;
      if (!at_end() && is_hex_digit(peek())) {
        const unsigned high = hex_value(peek());
        ++pos_;
        if (at_end() || !is_hex_digit(peek())) {
          return fail({hex_digit_item});
        }
        value.push_back(static_cast<char>(high * 16 + hex_value(peek())));
        ++pos_;
      } else if (!at_end() && is_escapable(peek())) {
        value.push_back(peek());
        ++pos_;
      } else {
        return fail({escapable_character_item, hex_digit_item});
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::optional<DnParseProblem> problem_;
};

// ---- the parse report

// Code points shown on each side of a problem's position, so that the report of a huge DN
// stays a few lines long.
constexpr std::size_t report_window_radius = 32;


// One displayed character: a well-formed UTF-8 sequence, or a single byte that is not one.
std::size_t unit_length(std::string_view text, std::size_t offset) {
  const std::size_t length = utf8_sequence_length(text, offset);
  return length == 0 ? 1 : length;
}

bool is_control(std::string_view unit) {
  const std::uint8_t first = byte_of(unit.front());
  if (unit.size() == 1) {
    return first < 0x20U || first == 0x7FU;
  }
  return unit.size() == 2 && first == 0xC2U && byte_of(unit[1]) < 0xA0U;  // U+0080 to U+009F
}

// A control character or a stray byte would break the report's line or its encoding.
bool is_displayable(std::string_view unit) {
  return !is_control(unit) && (unit.size() > 1 || byte_of(unit.front()) < 0x80U);
}

std::string found_label(std::string_view found) {
  const std::size_t length = utf8_sequence_length(found, 0);
  if (length != found.size()) {
    return fmt::format("Unexpected byte 0x{:02X}", byte_of(found.front()));
  }
  if (is_control(found)) {
    const unsigned code = found.size() == 1 ? byte_of(found.front()) : byte_of(found[1]);
    return fmt::format("Unexpected U+{:04X}", code);
  }
  return fmt::format("Unexpected '{}'", found);
}

std::string render_problem(std::string_view text, const DnParseProblem& problem) {
  std::size_t column = 0;  // code points before the problem
  std::size_t total = 0;
  for (std::size_t offset = 0; offset < text.size(); offset += unit_length(text, offset)) {
    if (offset < problem.offset) {
      ++column;
    }
    ++total;
  }
  const std::size_t first = column > report_window_radius ? column - report_window_radius : 0;
  const std::size_t last = column + report_window_radius;  // exclusive

  std::string line;
  std::size_t marker_indent = column - first;
  if (first > 0) {
    line += "…";
    ++marker_indent;
  }
  std::size_t index = 0;
  for (std::size_t offset = 0; offset < text.size() && index < last; ++index) {
    const std::size_t length = unit_length(text, offset);
    if (index >= first) {
      const std::string_view unit = text.substr(offset, length);
      line += is_displayable(unit) ? unit : std::string_view("\uFFFD");
    }
    offset += length;
  }
  if (last < total) {
    line += "…";
  }

  const bool at_end = !problem.found.has_value();
  const std::string indent(marker_indent, ' ');
  std::string expected;
  for (const std::string_view item : problem.expected) {
    if (!expected.empty()) {
      expected += ", ";
    }
    expected += item;
  }
  return fmt::format(
      "Error: {} while parsing distinguished name\n"
      "   ╭─[1:{}]\n"
      " 1 │ {}\n"
      "   │ {}┬\n"
      "   │ {}╰── {}\n"
      " {} {}",
      at_end ? "Unexpected end of input" : "Unexpected token", column + 1, line, indent, indent,
      at_end ? std::string("end of input") : found_label(*problem.found),
      problem.expected.size() == 1 ? "Expected:" : "Expected one of:", expected);
}

// ---- text forms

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

std::string display_text(const DnParseError& error) {
  std::string text;
  for (const DnParseProblem& problem : error.problems) {
    if (!text.empty()) {
      text += '\n';
    }
    text += render_problem(error.text, problem);
  }
  return text;
}

std::expected<ParsedDn, DnParseError> parse_dn(std::string_view text) { return DnParser(text).parse(); }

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
