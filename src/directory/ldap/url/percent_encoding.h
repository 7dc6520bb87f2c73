// Percent-encoding and -decoding of URL components.
#pragma once

#include <string>
#include <string_view>

namespace directory::ldap::url_parsing {

// The named code point sets whose members are written as "%XX".
enum class PercentEncodeSet {
  C0Control,     // C0 controls and everything above U+007E
  Fragment,      // C0Control plus space, ", <, >, `
  Query,         // C0Control plus space, ", #, <, >
  SpecialQuery,  // Query plus '
  Path,          // Query plus ?, ^, `, {, }
  Userinfo,      // Path plus /, :, ;, =, @, [, \, ], |
};

// Appends `text` to `output`, each byte of the set as "%XX" (upper-case hex). Working on bytes
// gives the UTF-8 percent-encoding, because every byte of a multi-byte sequence is above U+007E.
void append_percent_encoded(std::string& output, std::string_view text, PercentEncodeSet set);

// Every "%" followed by two hex digits becomes that byte; anything else stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace directory::ldap::url_parsing
