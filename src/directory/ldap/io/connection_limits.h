// How long a connection may take to open and how long a waiting request may go without a byte
// from the server. Without them, a server that accepts and then says nothing would hold a run
// for ever.
#pragma once

#include <chrono>

namespace directory::ldap {

struct ConnectionLimits {
  // Resolving the host, every TCP connect in turn and the TLS handshake, all together.
  std::chrono::milliseconds connect = std::chrono::seconds(30);
  // Silence while a request waits for its reply, or for the rest of it; each byte starts it anew.
  std::chrono::milliseconds reply = std::chrono::seconds(120);
};

}  // namespace directory::ldap
