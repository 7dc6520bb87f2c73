// Internationalised domain names turned into their ASCII form (UTS #46 processing).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace directory::ldap::url_parsing {

// `domain` is UTF-8. Nothing when UTS #46 processing rejects it, with the options URL hosts
// use: nontransitional, bidi and joiner checks on, hyphen, STD3 and DNS length rules off.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace directory::ldap::url_parsing
