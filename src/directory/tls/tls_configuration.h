// The TLS client configuration of a run: TLS 1.2 at least, the server verified against the
// system store plus the trust anchor, and the client identity offered when asked.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <asio/ssl/context.hpp>

#include "directory/tls/tls_identity.h"

namespace directory {

// Probes the system store on first use, once per process. Fails with the TLS layer's description.
std::expected<std::shared_ptr<asio::ssl::context>, std::string> build_tls_configuration(
    const TlsMaterial& material);

}  // namespace directory
