#include "directory/ldap/io/tcp_connect.h"

#include <netdb.h>

#include <memory>
#include <utility>

#include <asio/connect.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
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

// asio cannot call off a lookup that getaddrinfo has begun: cancelling the resolver stops only
// one still queued. So the lookup goes on by itself, keeping this alive, and the caller waits on
// a timer that the lookup's end cancels; a cancelled caller stops waiting at once.
struct Lookup {
  explicit Lookup(const asio::any_io_executor& executor)
      : resolver(executor), finished(executor, asio::steady_timer::time_point::max()) {}

  asio::ip::tcp::resolver resolver;
  asio::steady_timer finished;
  bool done = false;
  std::error_code error;
  asio::ip::tcp::resolver::results_type addresses;
};

asio::awaitable<std::expected<asio::ip::tcp::resolver::results_type, std::error_code>> resolve(
    const std::string& host, std::uint16_t port, const asio::any_io_executor& executor) {
  auto lookup = std::make_shared<Lookup>(executor);
  // No address_configured flag: on a host with loopback only it would hide "localhost".
  lookup->resolver.async_resolve(host, std::to_string(port), asio::ip::resolver_base::numeric_service,
                                 [lookup](std::error_code error, asio::ip::tcp::resolver::results_type addresses) {
                                   lookup->done = true;
                                   lookup->error = error;
                                   lookup->addresses = std::move(addresses);
                                   lookup->finished.cancel();
                                 });
  co_await lookup->finished.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  if (!lookup->done) {
    lookup->resolver.cancel();
    co_return std::unexpected(asio::error::operation_aborted);
  }
  if (lookup->error) {
    co_return std::unexpected(lookup->error);
  }
  co_return std::move(lookup->addresses);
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
  auto addresses = co_await resolve(host, port, executor);
  if (!addresses) {
    co_return std::unexpected(LdapClientError::of(
        LdapClientError::Kind::Io, "failed to lookup address information: " + resolver_message(addresses.error())));
  }
  if (addresses->empty()) {
    co_return std::unexpected(LdapClientError::of(LdapClientError::Kind::Io, "could not resolve to any address"));
  }
  auto [connect_error, endpoint] = co_await asio::async_connect(socket, *addresses, as_tuple(asio::use_awaitable));
  if (connect_error) {
    co_return std::unexpected(io_failure(connect_error));
  }
  co_return with_no_delay(std::move(socket));
}

}  // namespace directory::ldap
