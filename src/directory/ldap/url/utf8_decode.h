// Turning arbitrary bytes into valid UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace directory::ldap::url_parsing {

// The bytes as UTF-8, each maximal ill-formed subsequence replaced by U+FFFD (the replacement
// behaviour of the WHATWG UTF-8 decoder). A leading byte order mark is kept.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace directory::ldap::url_parsing
