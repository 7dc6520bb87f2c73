/*
 * Parses a filter string by recursive descent and writes its BER form as it goes, with no syntax
 * tree in between. write_filter() runs a FilterParser, whose methods share one read position and
 * one buffer for the decoded value. Lists and negations recurse through parse_filter(), while
 * parse_item() picks the kind of comparison from the character after the attribute. The first
 * failure ends the parse without backtracking, and what was already written stays in the writer.
 */
#include "directory/ldap/protocol/filter.h"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "directory/support/utf8.h"

namespace directory::ldap {

namespace {

namespace filter_tag {
inline constexpr std::uint8_t and_ = ber_tag::context_constructed(0);
inline constexpr std::uint8_t or_ = ber_tag::context_constructed(1);
inline constexpr std::uint8_t not_ = ber_tag::context_constructed(2);
inline constexpr std::uint8_t equality = ber_tag::context_constructed(3);
inline constexpr std::uint8_t substrings = ber_tag::context_constructed(4);
inline constexpr std::uint8_t greater_or_equal = ber_tag::context_constructed(5);
inline constexpr std::uint8_t less_or_equal = ber_tag::context_constructed(6);
// Primitive, unlike its neighbours, because its content is the bare attribute name and not a
// series of elements.
inline constexpr std::uint8_t present = ber_tag::context(7);
inline constexpr std::uint8_t approx = ber_tag::context_constructed(8);
inline constexpr std::uint8_t extensible = ber_tag::context_constructed(9);

// These numbers start again inside the substrings element. substring_any and rule_id are both
// 0x81, and only the enclosing element tells them apart.
inline constexpr std::uint8_t substring_initial = ber_tag::context(0);
inline constexpr std::uint8_t substring_any = ber_tag::context(1);
inline constexpr std::uint8_t substring_final = ber_tag::context(2);

inline constexpr std::uint8_t rule_id = ber_tag::context(1);
inline constexpr std::uint8_t rule_type = ber_tag::context(2);
inline constexpr std::uint8_t rule_value = ber_tag::context(3);
inline constexpr std::uint8_t rule_dn_attributes = ber_tag::context(4);
}  // namespace filter_tag

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_keychar(char c) { return is_alpha(c) || is_digit(c) || c == '-'; }

std::optional<std::uint8_t> hex_value(char c) {
  if (is_digit(c)) return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// Plain char may be signed. Without the cast a byte such as 0xc3 could be negative and fail the
// comparison with 0x80 in decode_value().
std::uint8_t byte_at(std::string_view text, std::size_t index) { return static_cast<std::uint8_t>(text[index]); }

// Each parsing method starts at `pos_` and leaves it behind what it accepted. After a false or
// empty result the position is not restored, so callers must give up and not try another rule.
class FilterParser {
 public:
  FilterParser(BerWriter& out, std::string_view text) : out_(out), text_(text) {}

  // The position check refuses trailing text: "(a=b)x" parses as a filter but leaves one character
  // over.
  bool parse() { return parse_filter(1) && pos_ == text_.size(); }

 private:
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool consume(char c) {
    if (!at(c)) return false;
    ++pos_;
    return true;
  }

  // filter = "(" filtercomp ")"
  bool parse_filter(unsigned depth) {
    // The outermost filter has depth 1, and an item counts as a level too, so 64 nested filters
    // pass and the 65th is refused before it recurses.
    if (depth > max_filter_depth || !consume('(')) return false;
    bool parsed = false;
    if (consume('&')) {
      parsed = parse_list(filter_tag::and_, depth);
    } else if (consume('|')) {
      parsed = parse_list(filter_tag::or_, depth);
    } else if (consume('!')) {
      const auto open = out_.begin(filter_tag::not_);
      // Exactly one filter may follow the exclamation mark. In "(!(a=b)(c=d))" the second one
      // meets the check for the closing parenthesis below and fails.
      parsed = parse_filter(depth + 1);
      out_.end(open);
    } else {
      parsed = parse_item();
    }
    return parsed && consume(')');
  }

  // filterlist = 1*filter
  bool parse_list(std::uint8_t tag, unsigned depth) {
    const auto open = out_.begin(tag);
    // Refuses "(&)" and "(|)", since the loop below would accept zero filters.
    if (!at('(')) return false;
    while (at('(')) {
      if (!parse_filter(depth + 1)) return false;
    }
    out_.end(open);
    return true;
  }

  bool parse_item() {
    if (at(':')) return parse_extensible({});
    const auto attribute = parse_attribute_description();
    if (!attribute) return false;
    if (consume('=')) return parse_equal_present_or_substrings(*attribute);
    if (consume('~')) return consume('=') && parse_assertion(filter_tag::approx, *attribute);
    if (consume('>')) return consume('=') && parse_assertion(filter_tag::greater_or_equal, *attribute);
    if (consume('<')) return consume('=') && parse_assertion(filter_tag::less_or_equal, *attribute);
    // The colon is only looked at, not consumed, because parse_extensible() needs it to recognise
    // ":dn:" and the rule.
    if (at(':')) return parse_extensible(*attribute);
    return false;
  }

  // attributedescription = oid *( ";" 1*keychar )
  std::optional<std::string_view> parse_attribute_description() {
    const std::size_t start = pos_;
    if (!parse_oid()) return std::nullopt;
    while (consume(';')) {
      const std::size_t option = pos_;
      while (pos_ < text_.size() && is_keychar(text_[pos_])) ++pos_;
      // Each semicolon needs at least one character after it, so "cn;" and "cn;;x" are refused.
      if (pos_ == option) return std::nullopt;
    }
    // The options stay part of the name: "cn;lang-de" is returned whole, as a view into the filter
    // text.
    return text_.substr(start, pos_ - start);
  }

  // oid = descr / numericoid; descr = ALPHA *keychar; numericoid = number 1*( "." number )
  bool parse_oid() {
    if (at_alpha()) {
      while (pos_ < text_.size() && is_keychar(text_[pos_])) ++pos_;
      return true;
    }
    if (!parse_number()) return false;
    if (!consume('.')) return false;
    do {
      if (!parse_number()) return false;
    } while (consume('.'));
    return true;
  }

  bool at_alpha() const { return pos_ < text_.size() && is_alpha(text_[pos_]); }

  // number = DIGIT / ( LDIGIT 1*DIGIT ): no leading zeros.
  bool parse_number() {
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return false;
    if (text_[pos_] == '0') {
      ++pos_;
      // A zero has to stand alone: "0" in "0.9" is accepted, "01" is not.
      return pos_ >= text_.size() || !is_digit(text_[pos_]);
    }
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return true;
  }

  // The raw text of an assertion value: up to the closing parenthesis, which an escape can never
  // hide because escapes are hexadecimal.
  std::optional<std::string_view> raw_value() {
    const std::size_t end = text_.find(')', pos_);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view raw = text_.substr(pos_, end - pos_);
    // Stops on the parenthesis without taking it, because parse_filter() consumes it to close the
    // item.
    pos_ = end;
    return raw;
  }

  // valueencoding = 0*( normal / escaped ), into `value_`. The star is no part of a value.
  bool decode_value(std::string_view raw) {
    // Each call overwrites the previous value, so a caller must write `value_` out before decoding
    // the next piece.
    value_.clear();
    for (std::size_t i = 0; i < raw.size();) {
      const std::uint8_t c = byte_at(raw, i);
      if (c == '\\') {
        // The backslash and two hexadecimal digits must all lie within `raw`; a value ending in
        // "\2" is refused here, before the digits are read.
        if (raw.size() - i < 3) return false;
        const auto high = hex_value(raw[i + 1]);
        const auto low = hex_value(raw[i + 2]);
        if (!high || !low) return false;
        // For "\2a" the digits are 2 and 10, giving 0x2a, a literal star. An escape may produce
        // any byte, including zero, since the result is not checked again.
        value_.push_back(static_cast<char>((*high << 4) | *low));
        i += 3;
      } else if (c >= 0x80) {
        const std::size_t length = utf8_sequence_length(raw, i);
        // A length of zero refuses the filter; it would also leave `i` where it is and keep the
        // loop from ending.
        if (length == 0) return false;
        value_.append(raw.substr(i, length));
        i += length;
      } else {
        // These characters may appear in a value only as escapes. Refusing the star here also
        // keeps wildcards out of approximate, ordering and extensible matches, which pass their
        // raw text straight to this method.
        if (c == 0x00 || c == '(' || c == ')' || c == '*') return false;
        value_.push_back(static_cast<char>(c));
        ++i;
      }
    }
    return true;
  }

  bool parse_assertion(std::uint8_t tag, std::string_view attribute) {
    const auto raw = raw_value();
    // Decoding comes before begin(), so a bad value leaves no half-written element from this
    // method.
    if (!raw || !decode_value(*raw)) return false;
    const auto open = out_.begin(tag);
    out_.write_octet_string(ber_tag::octet_string, attribute);
    out_.write_octet_string(ber_tag::octet_string, value_);
    out_.end(open);
    return true;
  }

  // After "attr=": "*" alone is presence, a value with stars is a substring filter, any other
  // value is equality.
  bool parse_equal_present_or_substrings(std::string_view attribute) {
    const auto raw = raw_value();
    if (!raw) return false;
    if (*raw == "*") {
      out_.write_octet_string(filter_tag::present, attribute);
      return true;
    }
    // The search runs on the raw text, before escapes are decoded, so "a\2ab" has no star and
    // becomes an equality match with the value "a*b". An empty value also ends up here as
    // equality.
    if (raw->find('*') == std::string_view::npos) {
      if (!decode_value(*raw)) return false;
      const auto open = out_.begin(filter_tag::equality);
      out_.write_octet_string(ber_tag::octet_string, attribute);
      out_.write_octet_string(ber_tag::octet_string, value_);
      out_.end(open);
      return true;
    }
    // initial *( "*" any ) "*" final, where initial and final may be empty and are then left out.
    const auto open = out_.begin(filter_tag::substrings);
    out_.write_octet_string(ber_tag::octet_string, attribute);
    const auto pieces = out_.begin(ber_tag::sequence);
    std::size_t start = 0;
    bool first = true;
    while (true) {
      // For "a*b*c" the passes yield "a" as initial, "b" as any and "c" as final. For "a*" the
      // last piece is empty and only the initial one is written.
      const std::size_t star = raw->find('*', start);
      const std::string_view piece = raw->substr(start, star == std::string_view::npos ? raw->npos : star - start);
      if (!decode_value(piece)) return false;
      // The first piece is never also the last, because `raw` is known to contain a star by now.
      if (first) {
        if (!value_.empty()) out_.write_octet_string(filter_tag::substring_initial, value_);
      } else if (star != std::string_view::npos) {
        out_.write_octet_string(filter_tag::substring_any, value_);
      } else if (!value_.empty()) {
        out_.write_octet_string(filter_tag::substring_final, value_);
      }
      if (star == std::string_view::npos) break;
      first = false;
      start = star + 1;
    }
    out_.end(pieces);
    out_.end(open);
    return true;
  }

  // extensible = ( attr [":dn"] [":" oid] ":=" value ) / ( [":dn"] ":" oid ":=" value )
  bool parse_extensible(std::optional<std::string_view> attribute) {
    bool dn_attributes = false;
    // The length check comes first so that the three lookaheads stay inside the text. Both letters
    // match in either case.
    if (text_.size() - pos_ >= 4 && text_[pos_] == ':' && (text_[pos_ + 1] == 'd' || text_[pos_ + 1] == 'D') &&
        (text_[pos_ + 2] == 'n' || text_[pos_ + 2] == 'N') && text_[pos_ + 3] == ':') {
      dn_attributes = true;
      // Skips ":dn" but leaves the second colon, which then begins either the rule or the ":=". In
      // "cn:dn:=x" the position ends on ":=x".
      pos_ += 3;
    }
    std::optional<std::string_view> rule;
    // A colon followed by an equals sign is the operator, not the start of a rule, so "cn:=x" goes
    // on without one.
    if (at(':') && pos_ + 1 < text_.size() && text_[pos_ + 1] != '=') {
      ++pos_;
      const std::size_t start = pos_;
      if (!parse_oid()) return false;
      rule = text_.substr(start, pos_ - start);
    }
    // At least one of attribute and rule must be given, so "(:=x)" is refused.
    if (!attribute && !rule) return false;
    if (!consume(':') || !consume('=')) return false;
    const auto raw = raw_value();
    if (!raw || !decode_value(*raw)) return false;

    const auto open = out_.begin(filter_tag::extensible);
    if (rule) out_.write_octet_string(filter_tag::rule_id, *rule);
    if (attribute) out_.write_octet_string(filter_tag::rule_type, *attribute);
    out_.write_octet_string(filter_tag::rule_value, value_);
    // dnAttributes defaults to FALSE, and a default value is left out.
    if (dn_attributes) out_.write_boolean(filter_tag::rule_dn_attributes, true);
    out_.end(open);
    return true;
  }

  BerWriter& out_;
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string value_;  // the decoded value in hand, reused to spare allocations
};

}  // namespace

std::string display_text(const FilterParseError&) { return "filter parse error"; }

// On success every element opened here has been closed again, so a caller may write a filter
// inside an element of its own and carry on after it.
std::expected<void, FilterParseError> write_filter(BerWriter& writer, std::string_view text) {
  FilterParser parser(writer, text);
  if (!parser.parse()) return std::unexpected(FilterParseError{});
  return {};
}

}  // namespace directory::ldap
