// Distinguished names: the string form of RFC 4514 parsed into RDNs, and the one text form in
// which the programs write DNs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace directory {

// An attribute name as written, letter case kept (cn, OU, displayName).
struct Descriptor {
  std::string name;
  friend bool operator==(const Descriptor&, const Descriptor&) = default;
};

// A dotted numeric object identifier (2.5.4.3).
struct NumericOid {
  std::vector<std::uint64_t> arcs;
  friend bool operator==(const NumericOid&, const NumericOid&) = default;
};

using AttributeType = std::variant<Descriptor, NumericOid>;

struct Component {
  AttributeType attribute_type;
  std::string value;  // bytes; UTF-8 text for almost every DN a server sends
  friend bool operator==(const Component&, const Component&) = default;
};

// The components of one RDN, in the order written.
using Rdn = std::vector<Component>;

struct ParsedDn {
  std::vector<Rdn> rdns;  // in the order written, the entry's own RDN first
  friend bool operator==(const ParsedDn&, const ParsedDn&) = default;
};

// One place where parsing stopped.
struct DnParseProblem {
  std::size_t offset = 0;                  // byte range in the DN text of what was found
  std::size_t length = 0;                  // 0 at the end of the input
  std::optional<std::string> found;        // the character there; empty at the end of the input
  std::vector<std::string_view> expected;  // static texts naming what would have been accepted
  friend bool operator==(const DnParseProblem&, const DnParseProblem&) = default;
};

struct DnParseError {
  std::string text;  // the DN text as given
  std::vector<DnParseProblem> problems;
};

// The diagnostic report, one block per problem, with a bounded window of the DN text.
std::string display_text(const DnParseError& error);

// The whole text must be a DN, in UTF-8 (bytes outside characters are an error; escapes and
// hex values may still denote any bytes); the empty text is the DN with no RDNs.
std::expected<ParsedDn, DnParseError> parse_dn(std::string_view text);

// RDNs joined by ",", components by "+", each "type=value": the string form of RFC 4514, which
// parse_dn reads back to the same DN. UTF-8 values are written as they are but for the fewest
// escapes that form needs: a backslash before the seven specials, before a "#" or blank that
// starts the value and a blank that ends it, and NUL as "\00". Other values are written as "#"
// and lower-case hex.
std::string dn_to_text(const ParsedDn& dn);

// The structure of a DN for log records, where its parts matter more than its text form.
std::string diagnostic_rendering(const ParsedDn& dn);

}  // namespace directory
