// The byte stream the connection driver reads and writes: TCP, TLS over TCP, or a Unix-domain
// socket, behind one interface so the driver does not care which.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <span>

#include <asio/awaitable.hpp>

#include "directory/ldap/protocol/client_error.h"

namespace directory::ldap {

// Not safe for concurrent use of the same direction: at most one read and one write at a time,
// both from the same strand. Destruction closes the stream.
class Transport {
 public:
  virtual ~Transport() = default;

  // Reads what has arrived into `buffer`: at least one byte, or none at the end of the stream.
  virtual asio::awaitable<std::expected<std::size_t, LdapClientError>> read_some(std::span<std::byte> buffer) = 0;

  // Writes all of `bytes`.
  virtual asio::awaitable<std::expected<void, LdapClientError>> write(std::span<const std::byte> bytes) = 0;

  // When bytes last came in from the socket. A TLS transport takes in part of a record without
  // returning anything; a transport whose reads return every byte they take leaves the time to
  // its reader and says the epoch.
  virtual std::chrono::steady_clock::time_point last_received() const { return {}; }
};

}  // namespace directory::ldap
