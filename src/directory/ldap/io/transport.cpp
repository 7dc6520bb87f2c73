/*
 * Opens the byte stream for an endpoint, choosing TCP, TLS over TCP or a Unix-domain socket by the
 * alternative the endpoint holds. connect_transport spawns connect_endpoint on the given executor
 * and waits for it; that coroutine hands over to the TCP or the Unix path. A failed step ends the
 * chain, and its error is returned as it came.
 */
#include "directory/ldap/io/transport.h"

#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>

#include "directory/ldap/io/stream_transport.h"
#include "directory/ldap/io/tcp_connect.h"
#include "directory/ldap/io/tls_stream.h"
#include "directory/ldap/io/unix_connect.h"

namespace directory::ldap {

namespace {

asio::awaitable<std::expected<std::unique_ptr<Transport>, LdapClientError>> connect_tcp_endpoint(
    const TcpEndpoint& endpoint, std::shared_ptr<asio::ssl::context> tls, asio::any_io_executor executor) {
  auto socket = co_await connect_tcp(endpoint.host, endpoint.port, executor);
  if (!socket) {
    co_return std::unexpected(std::move(socket.error()));
  }
  // The host that was connected to is also the one the server's certificate has to match.
  if (endpoint.tls) {
    co_return co_await start_tls_session(std::move(*socket), endpoint.host, std::move(tls));
  }
  co_return std::make_unique<StreamTransport<asio::ip::tcp::socket>>(nullptr, std::move(*socket));
}

// Takes `endpoint` by value, so the copy lives in this coroutine's frame; the reference passed to
// connect_tcp_endpoint stays valid because that call is awaited here.
asio::awaitable<std::expected<std::unique_ptr<Transport>, LdapClientError>> connect_endpoint(
    Endpoint endpoint, std::shared_ptr<asio::ssl::context> tls, asio::any_io_executor executor) {
  if (const auto* tcp = std::get_if<TcpEndpoint>(&endpoint)) {
    co_return co_await connect_tcp_endpoint(*tcp, std::move(tls), std::move(executor));
  }
  co_return co_await connect_unix(std::get<UnixEndpoint>(endpoint).path, std::move(executor));
}

}  // namespace

asio::awaitable<std::expected<std::unique_ptr<Transport>, LdapClientError>> connect_transport(
    const Endpoint& endpoint, std::shared_ptr<asio::ssl::context> tls, asio::any_io_executor executor) {
  // Connecting and the handshake run on the transport's executor: each of their steps completes
  // there, and would otherwise be handed over to the caller's thread and back.
  auto connecting = connect_endpoint(endpoint, std::move(tls), executor);
  co_return co_await asio::co_spawn(executor, std::move(connecting), asio::use_awaitable);
}

}  // namespace directory::ldap
