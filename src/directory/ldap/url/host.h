// The host of a URL's authority, parsed and serialized.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace directory::ldap::url_parsing {

// `text` as it stands between the authority's "@" and its port. Opaque hosts (those of schemes
// without special rules) are kept percent-encoded; the others are domains or IPv4 addresses.
// Either may be an IPv6 address in brackets. Yields the serialized host or a failure message.
std::expected<std::string, std::string_view> parse_host(std::string_view text, bool is_opaque);

}  // namespace directory::ldap::url_parsing
