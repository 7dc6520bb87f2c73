// A TCP connection to a host name or address and a port.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "directory/ldap/protocol/client_error.h"

namespace directory::ldap {

// Resolves `host` with the system resolver and tries its addresses in the order given until one
// accepts; the failure of the last attempt is the one reported. A host that is an IP address is
// that one address.
asio::awaitable<std::expected<asio::ip::tcp::socket, LdapClientError>> connect_tcp(const std::string& host,
                                                                                   std::uint16_t port,
                                                                                   asio::any_io_executor executor);

}  // namespace directory::ldap
