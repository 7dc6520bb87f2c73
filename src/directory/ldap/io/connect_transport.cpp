#include "directory/ldap/io/connect_transport.h"

#include <cerrno>
#include <variant>

#include <asio/ip/tcp.hpp>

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

}  // namespace

asio::awaitable<std::expected<std::unique_ptr<Transport>, LdapClientError>> connect_endpoint(
    Endpoint endpoint, std::shared_ptr<asio::ssl::context> tls, asio::any_io_executor executor) {
  if (const auto* tcp = std::get_if<TcpEndpoint>(&endpoint)) {
    co_return co_await connect_tcp_endpoint(*tcp, std::move(tls), std::move(executor));
  }
  co_return co_await connect_unix(std::get<UnixEndpoint>(endpoint).path, std::move(executor));
}

LdapClientError connect_timed_out() { return LdapClientError::of(LdapClientError::Kind::Io, os_error_text(ETIMEDOUT)); }

}  // namespace directory::ldap
