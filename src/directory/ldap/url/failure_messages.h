// The texts with which URL parsing fails; callers show them inside "url parse error: {}".
#pragma once

#include <string_view>

namespace directory::ldap::url_parsing {

inline constexpr std::string_view empty_host = "empty host";
inline constexpr std::string_view invalid_international_domain_name = "invalid international domain name";
inline constexpr std::string_view invalid_port_number = "invalid port number";
inline constexpr std::string_view invalid_ipv4_address = "invalid IPv4 address";
inline constexpr std::string_view invalid_ipv6_address = "invalid IPv6 address";
inline constexpr std::string_view invalid_domain_character = "invalid domain character";
inline constexpr std::string_view relative_url_without_a_base = "relative URL without a base";
inline constexpr std::string_view url_too_long = "URLs more than 4 GB are not supported";

}  // namespace directory::ldap::url_parsing
