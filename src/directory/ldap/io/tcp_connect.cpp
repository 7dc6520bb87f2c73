#include "directory/ldap/io/tcp_connect.h"

#include <netdb.h>

#include <asio/connect.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "directory/ldap/io/transport_error.h"

namespace directory::ldap {

namespace {

// asio folds getaddrinfo's codes into its own errors; turning them back gives the resolver's
// own wording.
std::string resolver_message(const std::error_code& error) {
  if (error == asio::error::host_not_found) {
    return gai_strerror(EAI_NONAME);
  }
  if (error == asio::error::host_not_found_try_again) {
    return gai_strerror(EAI_AGAIN);
  }
  if (error == asio::error::no_recovery) {
    return gai_strerror(EAI_FAIL);
  }
  if (error == asio::error::service_not_found) {
    return gai_strerror(EAI_SERVICE);
  }
  if (error == asio::error::socket_type_not_supported) {
    return gai_strerror(EAI_SOCKTYPE);
  }
  return error_code_text(error);
}

// Requests are small and each waits for its answer. Held back until the server acknowledges
// what went before (the last handshake message, say), a request would wait out the server's
// delayed acknowledgement, some 40 ms. Without the option the connection still works.
asio::ip::tcp::socket with_no_delay(asio::ip::tcp::socket socket) {
  std::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  return socket;
}

}  // namespace

asio::awaitable<std::expected<asio::ip::tcp::socket, LdapClientError>> connect_tcp(const std::string& host,
                                                                                   std::uint16_t port,
                                                                                   asio::any_io_executor executor) {
  using asio::experimental::as_tuple;
  asio::ip::tcp::socket socket(executor);
  // An address needs no resolver, which would start a thread of its own to look it up.
  std::error_code not_an_address;
  if (const auto address = asio::ip::make_address(host, not_an_address); !not_an_address) {
    auto [connect_error] = co_await socket.async_connect({address, port}, as_tuple(asio::use_awaitable));
    if (connect_error) {
      co_return std::unexpected(io_failure(connect_error));
    }
    co_return with_no_delay(std::move(socket));
  }
  asio::ip::tcp::resolver resolver(executor);
  // No address_configured flag: on a host with loopback only it would hide "localhost".
  auto [resolve_error, addresses] = co_await resolver.async_resolve(
      host, std::to_string(port), asio::ip::resolver_base::numeric_service, as_tuple(asio::use_awaitable));
  if (resolve_error) {
    co_return std::unexpected(LdapClientError::of(
        LdapClientError::Kind::Io, "failed to lookup address information: " + resolver_message(resolve_error)));
  }
  if (addresses.empty()) {
    co_return std::unexpected(LdapClientError::of(LdapClientError::Kind::Io, "could not resolve to any address"));
  }
  auto [connect_error, endpoint] = co_await asio::async_connect(socket, addresses, as_tuple(asio::use_awaitable));
  if (connect_error) {
    co_return std::unexpected(io_failure(connect_error));
  }
  co_return with_no_delay(std::move(socket));
}

}  // namespace directory::ldap
