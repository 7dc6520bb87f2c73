/*
 * Picks one of three host syntaxes from the first character and `is_opaque`, and normalises the
 * host to the text that is kept. A bracketed host goes through the IPv6 parser and back to text,
 * an opaque one is checked and percent-encoded, and the rest are decoded, mapped to ASCII and, if
 * their last label is numeric, read as IPv4.
 */
#include "directory/ldap/url/host.h"

#include <algorithm>

#include "directory/ldap/url/domain_to_ascii.h"
#include "directory/ldap/url/failure_messages.h"
#include "directory/ldap/url/ipv4.h"
#include "directory/ldap/url/ipv6.h"
#include "directory/ldap/url/percent_encoding.h"
#include "directory/support/utf8.h"

namespace directory::ldap::url_parsing {
namespace {

bool is_forbidden_host_code_point(char character) {
  // The view over the literal stops before its terminating NUL, so '\0' needs a test of its own.
  return character == '\0' || std::string_view("\t\n\r #/:<>?@[\\]^|").find(character) != std::string_view::npos;
}

bool is_forbidden_domain_code_point(char character) {
  const auto byte = static_cast<unsigned char>(character);
  return is_forbidden_host_code_point(character) || byte <= 0x1F || byte == '%' || byte == 0x7F;
}

std::expected<std::string, std::string_view> parse_opaque_host(std::string_view text) {
  if (std::ranges::any_of(text, is_forbidden_host_code_point)) {
    return std::unexpected(invalid_domain_character);
  }
  // '%' is not in the encoded set, so an escape such as "%2F" stays as it is instead of becoming
  // "%252F".
  std::string host;
  append_percent_encoded(host, text, PercentEncodeSet::C0Control);
  return host;
}

std::expected<std::string, std::string_view> parse_domain(std::string_view text) {
  auto ascii = domain_to_ascii(replace_invalid_utf8(percent_decode(text)));
  if (!ascii || ascii->empty()) {
    return std::unexpected(invalid_international_domain_name);
  }
  // Runs on the decoded text, so an escaped delimiter is refused too: "a%2Fb" holds a real '/' by
  // now.
  if (std::ranges::any_of(*ascii, is_forbidden_domain_code_point)) {
    return std::unexpected(invalid_domain_character);
  }
  if (ends_in_a_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) {
      return std::unexpected(address.error());
    }
    return serialize_ipv4(*address);
  }
  return std::move(*ascii);
}

}  // namespace

std::expected<std::string, std::string_view> parse_host(std::string_view text, bool is_opaque) {
  if (text.starts_with('[')) {
    if (!text.ends_with(']')) {
      return std::unexpected(invalid_ipv6_address);
    }
    const auto address = parse_ipv6(text.substr(1, text.size() - 2));
    if (!address) {
      return std::unexpected(address.error());
    }
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (is_opaque) {
    return parse_opaque_host(text);
  }
  return parse_domain(text);
}

}  // namespace directory::ldap::url_parsing
