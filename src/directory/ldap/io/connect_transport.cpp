#include "directory/ldap/io/connect_transport.h"

#include <cerrno>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>

#include "directory/ldap/io/stream_transport.h"
#include "directory/ldap/io/tcp_connect.h"
#include "directory/ldap/io/tls_stream.h"
#include "directory/ldap/io/unix_connect.h"
#include "directory/ldap/io/within_limit.h"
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

}  // namespace

asio::awaitable<std::expected<std::unique_ptr<Transport>, LdapClientError>> connect_transport(
    const Endpoint& endpoint, std::shared_ptr<asio::ssl::context> tls, asio::any_io_executor executor,
    std::chrono::milliseconds limit) {
  // Connecting and the handshake run on the transport's executor: each of their steps completes
  // there, and would otherwise be handed over to the caller's thread and back.
  // Every step of connecting gives way to a cancellation, so a loss to the alarm ends it at once.
  auto connecting = within_limit(connect_endpoint(endpoint, std::move(tls), executor), limit);
  auto connected = co_await asio::co_spawn(executor, std::move(connecting), asio::use_awaitable);
  if (!connected) {
    co_return std::unexpected(LdapClientError::of(LdapClientError::Kind::Io, os_error_text(ETIMEDOUT)));
  }
  co_return std::move(*connected);
}

}  // namespace directory::ldap
