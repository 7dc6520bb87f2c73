#include "directory/ldap/io/unix_connect.h"

#include <sys/un.h>

#include <cerrno>

#include <asio/experimental/as_tuple.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/use_awaitable.hpp>

#include "directory/ldap/io/stream_transport.h"
#include "directory/ldap/io/transport_error.h"
#include "directory/support/os_error.h"

namespace directory::ldap {

asio::awaitable<std::expected<std::unique_ptr<Transport>, LdapClientError>> connect_unix(const std::string& path,
                                                                                        asio::any_io_executor executor) {
  using Socket = asio::local::stream_protocol::socket;
  // The system reads a socket path up to its first NUL, and one that starts with a NUL as a name
  // outside the file system; either way it would reach another socket than the one named.
  if (path.find('\0') != std::string::npos) {
    co_return std::unexpected(LdapClientError::of(LdapClientError::Kind::Io, os_error_text(EINVAL)));
  }
  // asio throws for a path that does not fit the socket address; the system would refuse it
  // with the same error.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    co_return std::unexpected(LdapClientError::of(LdapClientError::Kind::Io, os_error_text(ENAMETOOLONG)));
  }
  auto transport = std::make_unique<StreamTransport<Socket>>(executor);
  auto [error] = co_await transport->stream().async_connect(asio::local::stream_protocol::endpoint(path),
                                                            asio::experimental::as_tuple(asio::use_awaitable));
  if (error) {
    co_return std::unexpected(io_failure(error));
  }
  co_return std::move(transport);
}

}  // namespace directory::ldap
