// What `rollcall --help` says the program prints; the frame adds what both programs share.
#pragma once

#include <string_view>

namespace rollcall {

inline constexpr std::string_view kUsageDescription =
    R"(Prints every person directly below ou=people,<base DN> of the LDAP directory as
one line of compact JSON on standard output: an array of objects with the keys
dn, display_name, uid, emails and organizations, sorted by uid.)";

}  // namespace rollcall
