// The texts of the errors that sockets, the resolver and OpenSSL report through asio.
#pragma once

#include <string>
#include <system_error>

#include "directory/ldap/protocol/client_error.h"

namespace directory::ldap {

// An OS error as "<message> (os error N)", an OpenSSL error as its error-queue text, anything
// else as its category's message.
std::string error_code_text(const std::error_code& error);

// The Io kind around error_code_text.
LdapClientError io_failure(const std::error_code& error);

}  // namespace directory::ldap
