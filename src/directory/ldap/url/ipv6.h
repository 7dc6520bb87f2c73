// IPv6 addresses as a URL host writes them between brackets.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace directory::ldap::url_parsing {

using Ipv6Address = std::array<std::uint16_t, 8>;

// The text between the brackets; fails with "invalid IPv6 address".
std::expected<Ipv6Address, std::string_view> parse_ipv6(std::string_view text);

// Lower-case hex pieces, the first longest run of two or more zero pieces written as "::";
// without brackets.
std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace directory::ldap::url_parsing
