#include "directory/ldap/io/connect_transport.h"

#include <cerrno>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "directory/ldap/io/stream_transport.h"
#include "directory/ldap/io/tcp_connect.h"
#include "directory/ldap/io/tls_stream.h"
#include "directory/ldap/io/unix_connect.h"
#include "directory/support/os_error.h"

namespace directory::ldap {

namespace {

asio::awaitable<std::expected<std::unique_ptr<Transport>, LdapClientError>> connect_tcp_endpoint(
    const TcpEndpoint& endpoint, std::shared_ptr<asio::ssl::context> tls, asio::any_io_executor executor) {
  auto socket = co_await connect_tcp(endpoint.host, endpoint.port, executor);
  if (!socket) {
    co_return std::unexpected(std::move(socket.error()));
  }
  if (endpoint.tls) {
    co_return co_await start_tls_session(std::move(*socket), endpoint.host, std::move(tls));
  }
  co_return std::make_unique<StreamTransport<asio::ip::tcp::socket>>(std::move(*socket));
}

asio::awaitable<std::expected<std::unique_ptr<Transport>, LdapClientError>> connect_endpoint(
    Endpoint endpoint, std::shared_ptr<asio::ssl::context> tls, asio::any_io_executor executor) {
  if (const auto* tcp = std::get_if<TcpEndpoint>(&endpoint)) {
    co_return co_await connect_tcp_endpoint(*tcp, std::move(tls), std::move(executor));
  }
  co_return co_await connect_unix(std::get<UnixEndpoint>(endpoint).path, std::move(executor));
}

// Whichever ends first: connecting, or the alarm. The loser is cancelled and the group waits for
// it, which is at once: every step of connecting gives way to a cancellation.
asio::awaitable<std::expected<std::unique_ptr<Transport>, LdapClientError>> connect_within(
    Endpoint endpoint, std::shared_ptr<asio::ssl::context> tls, asio::any_io_executor executor,
    std::chrono::milliseconds limit) {
  asio::steady_timer alarm(executor, limit);
  auto [order, connect_exception, connected, alarm_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, connect_endpoint(std::move(endpoint), std::move(tls), executor),
                         asio::experimental::deferred),
          alarm.async_wait(asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 1) {
    // Whatever the cancelled steps ended with, thrown or returned, is of no interest now.
    co_return std::unexpected(LdapClientError::of(LdapClientError::Kind::Io, os_error_text(ETIMEDOUT)));
  }
  if (connect_exception) {
    std::rethrow_exception(connect_exception);
  }
  co_return std::move(connected);
}

}  // namespace

asio::awaitable<std::expected<std::unique_ptr<Transport>, LdapClientError>> connect_transport(
    const Endpoint& endpoint, std::shared_ptr<asio::ssl::context> tls, asio::any_io_executor executor,
    std::chrono::milliseconds limit) {
  // Connecting and the handshake run on the transport's executor: each of their steps completes
  // there, and would otherwise be handed over to the caller's thread and back.
  auto connecting = connect_within(endpoint, std::move(tls), executor, limit);
  co_return co_await asio::co_spawn(executor, std::move(connecting), asio::use_awaitable);
}

}  // namespace directory::ldap
