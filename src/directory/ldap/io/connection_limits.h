// How long a connection may take to open, how long a waiting request may go without a byte
// from the server, and how large one message from the server may be. Without them, a server that
// accepts and then says nothing would hold a run for ever, and one that announces a message of
// gigabytes and keeps sending would make the client hold all of it.
#pragma once

#include <chrono>
#include <cstddef>

namespace directory::ldap {

struct ConnectionLimits {
  // Resolving the host, every TCP connect in turn and the TLS handshake, all together.
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  // Silence while a request waits for its reply, or for the rest of it; each byte that arrives on
  // the socket starts it anew, also one of a TLS record not yet whole.
  std::chrono::milliseconds reply = std::chrono::seconds(120);
  // The largest message, header included: far above real entries with large member lists or
  // photos, far below what would exhaust the memory of a small machine.
  std::size_t message_size = std::size_t{256} * 1024 * 1024;
};

}  // namespace directory::ldap
