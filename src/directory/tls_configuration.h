// The TLS client configuration of a run: TLS 1.2 at least, the server verified against the
// system store plus the trust anchor, and the client identity offered when asked.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <asio/ssl/context.hpp>

#include "directory/tls_identity.h"

namespace directory {

// Probes the system store, once per process, and starts checking its bundle on the runtime's
// worker threads. Called before the credential files are read, the check goes on while they are;
// build_tls_configuration waits for it.
void start_system_store_check();

// Fails with the TLS layer's description.
std::expected<std::shared_ptr<asio::ssl::context>, std::string> build_tls_configuration(
    const TlsMaterial& material);

}  // namespace directory
