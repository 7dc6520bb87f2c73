// Opening a transport for an endpoint: TCP, TLS over TCP or a Unix-domain socket, within a time
// limit kept by an alarm of the caller's choice.
#pragma once

#include <chrono>
#include <expected>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "directory/ldap/io/transport.h"
#include "directory/ldap/io/within_limit.h"
#include "directory/ldap/protocol/client_error.h"
#include "directory/ldap/url/url.h"

namespace directory::ldap {

// Connects to the endpoint; a TLS endpoint gets its handshake with `tls` at once. The transport's
// I/O objects belong to `executor`. Resolution and connection failures are the Io kind, handshake
// failures the Tls kind. Every step gives way to a cancellation.
asio::awaitable<std::expected<std::unique_ptr<Transport>, LdapClientError>> connect_endpoint(
    Endpoint endpoint, std::shared_ptr<asio::ssl::context> tls, asio::any_io_executor executor);

// The Io kind with the system's text for a connect that timed out.
LdapClientError connect_timed_out();

// connect_endpoint with all of it together given `limit`; past that, the step under way is called
// off and the outcome is connect_timed_out(). `Alarm` keeps the time, as for within_limit.
template <class Alarm = asio::steady_timer>
asio::awaitable<std::expected<std::unique_ptr<Transport>, LdapClientError>> connect_transport(
    const Endpoint& endpoint, std::shared_ptr<asio::ssl::context> tls, asio::any_io_executor executor,
    std::chrono::milliseconds limit) {
  // Connecting and the handshake run on the transport's executor: each of their steps completes
  // there, and would otherwise be handed over to the caller's thread and back.
  auto connecting = within_limit<Alarm>(connect_endpoint(endpoint, std::move(tls), executor), limit);
  auto connected = co_await asio::co_spawn(executor, std::move(connecting), asio::use_awaitable);
  if (!connected) {
    co_return std::unexpected(connect_timed_out());
  }
  co_return std::move(*connected);
}

}  // namespace directory::ldap
