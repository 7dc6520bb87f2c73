// What `crewlist --help` says the program prints; the frame adds what both programs share.
#pragma once

#include <string_view>

namespace crewlist {

inline constexpr std::string_view kUsageDescription =
    R"(Prints every project directly below ou=projects,<base DN> of the LDAP directory,
with the persons related to it as owner, client, executor, leader or member, as
one line of compact JSON on standard output: an array of objects with the keys
display_name and persons (dn, display_name, uid), sorted by display name.)";

}  // namespace crewlist
