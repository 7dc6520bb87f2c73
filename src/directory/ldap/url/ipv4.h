// IPv4 addresses in the forms a URL host may write them: one to four parts, each decimal,
// octal (leading "0") or hexadecimal (leading "0x").
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace directory::ldap::url_parsing {

// Whether a domain's last label is a number, which makes the whole domain an IPv4 address.
bool ends_in_a_number(std::string_view domain);

// Fails with "invalid IPv4 address".
std::expected<std::uint32_t, std::string_view> parse_ipv4(std::string_view text);

// Dotted decimal.
std::string serialize_ipv4(std::uint32_t address);

}  // namespace directory::ldap::url_parsing
