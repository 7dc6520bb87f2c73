// The handle callers use to talk to the directory. Requests go to the connection driver, which
// owns the transport and runs on the worker executor; replies complete on the caller's executor.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ssl/context.hpp>

#include "directory/ldap/io/connection_limits.h"
#include "directory/ldap/protocol/client_error.h"
#include "directory/ldap/protocol/messages.h"
#include "directory/ldap/protocol/reply.h"

namespace directory::ldap {

// One connection and its driver. Message ids are assigned here, one per request, from 1 up.
//
// g++ 12 destroys a brace-initialised aggregate temporary inside a co_await expression twice, so
// callers build the request first: `BindRequest request{...}; co_await connection.bind(request);`.
class Connection {
 public:
  // Connects to the URL's endpoint (TLS with `tls` for ldaps; it may be null for ldap and ldapi)
  // and starts the driver on `driver_executor`, which must run its handlers one at a time, as an
  // I/O context run by one thread does. Nothing waits for the driver. Fails with the URL kinds,
  // Io (resolution, connection, or `limits.connect` passed) or Tls (handshake). The driver ends
  // the connection when a request has waited `limits.reply` without a byte from the server.
  static asio::awaitable<std::expected<Connection, LdapClientError>> open(std::string_view url,
                                                                          std::shared_ptr<asio::ssl::context> tls,
                                                                          asio::any_io_executor driver_executor,
                                                                          ConnectionLimits limits = {});

  // Each hands the request to the driver and resumes the caller on its own executor with the
  // server's answer, whatever its result code. Send: the driver has ended (or the handle was
  // moved from); Receive: it ended before the answer came. Either carries the failure that ended
  // the driver, when one did.
  asio::awaitable<std::expected<BindResponse, LdapClientError>> bind(BindRequest request);
  asio::awaitable<std::expected<ExtendedResponse, LdapClientError>> extended(ExtendedRequest request);
  // All entries at once, when SearchResultDone arrives. Filter: the filter text does not parse,
  // and nothing was sent. EndOfStream: the connection ended after part of the answer.
  asio::awaitable<std::expected<SearchOutcome, LdapClientError>> search(SearchRequest request);
  // The same, but each entry goes to `sink` as soon as it has arrived, while the server may still
  // be sending the rest, and the outcome's entries stay empty. `sink` runs on the driver's thread
  // and must touch nothing the caller uses before the search completes.
  asio::awaitable<std::expected<SearchOutcome, LdapClientError>> search(SearchRequest request, EntrySink sink);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  // Ends the driver and closes the transport. No unbind is sent.
  ~Connection();

  struct State;

 private:
  explicit Connection(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace directory::ldap
