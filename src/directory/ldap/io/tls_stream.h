// TLS over an established TCP connection, verified for the host the URL names.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>

#include "directory/ldap/io/transport.h"
#include "directory/ldap/protocol/client_error.h"

namespace directory::ldap {

// Runs the client handshake with `context`, sending `host` as the server name unless it is an
// IP address and requiring the server certificate to match it (no partial wildcards; an IP
// address must match an IP address of the certificate). Failures are the Tls kind.
asio::awaitable<std::expected<std::unique_ptr<Transport>, LdapClientError>> start_tls_session(
    asio::ip::tcp::socket socket, const std::string& host, std::shared_ptr<asio::ssl::context> context);

}  // namespace directory::ldap
