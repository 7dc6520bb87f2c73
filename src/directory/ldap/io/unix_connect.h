// A connection to a Unix-domain stream socket.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "directory/ldap/io/transport.h"
#include "directory/ldap/protocol/client_error.h"

namespace directory::ldap {

// A path that contains a NUL or does not fit the socket address is refused before connecting; like
// a failed connect, that is an Io error.
asio::awaitable<std::expected<std::unique_ptr<Transport>, LdapClientError>> connect_unix(const std::string& path,
                                                                                        asio::any_io_executor executor);

}  // namespace directory::ldap
