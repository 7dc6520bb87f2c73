// The handle callers use to talk to the directory. Requests go to the connection driver, which
// owns the transport and runs on the worker executor; replies complete on the caller's executor.
#pragma once

#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ssl/context.hpp>

#include "directory/ldap/client_error.h"
#include "directory/ldap/messages.h"

namespace directory::ldap {

struct SearchOutcome {
  std::vector<SearchResultEntry> entries;  // in arrival order; references and intermediates dropped
  LdapResult result;                       // the SearchResultDone
};

class Connection {
 public:
  // Connects to the URL's endpoint (TLS with `tls` for ldaps) and starts the driver on
  // `driver_executor`. Nothing waits for the driver.
  static asio::awaitable<std::expected<Connection, LdapClientError>> open(std::string_view url,
                                                                          std::shared_ptr<asio::ssl::context> tls,
                                                                          asio::any_io_executor driver_executor);

  asio::awaitable<std::expected<BindResponse, LdapClientError>> bind(BindRequest request);
  asio::awaitable<std::expected<ExtendedResponse, LdapClientError>> extended(ExtendedRequest request);
  asio::awaitable<std::expected<SearchOutcome, LdapClientError>> search(SearchRequest request);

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
