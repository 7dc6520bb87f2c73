// The string form of RFC 4514 read into RDNs.
#include <cstdint>
#include <utility>

#include "directory/search/dn.h"
#include "directory/search/dn_characters.h"
#include "directory/support/utf8.h"

namespace directory {

namespace {

using dn_characters::byte_of;
using dn_characters::is_special;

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

  // Two hex digits, the first at the current position, as the byte they stand for.
  bool take_hex_pair(std::string& value) {
    const unsigned high = hex_value(peek());
    ++pos_;
    if (at_end() || !is_hex_digit(peek())) {
      return fail({hex_digit_item});
    }
    value.push_back(static_cast<char>(high * 16 + hex_value(peek())));
    ++pos_;
    return true;
  }

  bool parse_hex_value(std::string& value) {
    while (true) {
      if (at_end() || !is_hex_digit(peek())) {
        return fail({hex_digit_item});
      }
      if (!take_hex_pair(value)) {
        return false;
      }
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
        if (!take_hex_pair(value)) {
          return false;
        }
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

}  // namespace

std::expected<ParsedDn, DnParseError> parse_dn(std::string_view text) { return DnParser(text).parse(); }

}  // namespace directory
