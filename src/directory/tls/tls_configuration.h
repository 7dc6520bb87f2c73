// The TLS client configuration of a run: TLS 1.2 at least, the server verified against the
// system store plus the trust anchor, and the client identity offered when asked.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <asio/ssl/context.hpp>

#include "directory/tls/server_verification.h"
#include "directory/tls/tls_identity.h"

namespace directory {

struct TlsConfiguration {
  std::shared_ptr<asio::ssl::context> context;
  // What the context's handshakes made of the server's certificate; lives as long as the context.
  std::shared_ptr<const ServerVerification> server_verification;
};

// Probes the system store on first use, once per process. Fails with the TLS layer's description.
std::expected<TlsConfiguration, std::string> build_tls_configuration(const TlsMaterial& material);

// Probes the system store now, if no thread has yet: the probe reads the system bundle and,
// `for_verification`, has OpenSSL find its subjects, which only the verification of a server
// needs. Run ahead on an idle thread it keeps that time out of the configuration's build and the
// handshake. A thread that needs what another one probes waits for that probe.
void probe_system_store_ahead(bool for_verification);

}  // namespace directory
