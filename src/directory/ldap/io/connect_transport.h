// Opening a transport for an endpoint: TCP, TLS over TCP or a Unix-domain socket, within a time
// limit.
#pragma once

#include <chrono>
#include <expected>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ssl/context.hpp>

#include "directory/ldap/io/transport.h"
#include "directory/ldap/protocol/client_error.h"
#include "directory/ldap/url/url.h"

namespace directory::ldap {

// Connects to the endpoint; a TLS endpoint gets its handshake with `tls` at once. The transport's
// I/O objects belong to `executor`. Resolution and connection failures are the Io kind, handshake
// failures the Tls kind. All of it together gets `limit`; past that, the step under way is called
// off and the outcome is the Io kind with the system's text for a connect that timed out.
asio::awaitable<std::expected<std::unique_ptr<Transport>, LdapClientError>> connect_transport(
    const Endpoint& endpoint, std::shared_ptr<asio::ssl::context> tls, asio::any_io_executor executor,
    std::chrono::milliseconds limit);

}  // namespace directory::ldap
