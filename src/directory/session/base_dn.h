// The base DN of the directory, taken from the authorization identity the server reports.
#pragma once

#include <string>
#include <string_view>

namespace directory {

// Drops everything up to and including the identity's last ",ou=<lower-case letters>,"
// component; an identity without one stays whole. "dn:uid=jdoe,ou=people,dc=example,dc=org"
// gives "dc=example,dc=org".
std::string derive_base_dn(std::string_view identity);

}  // namespace directory
