#include "directory/tls/tls_configuration.h"

#include <memory>
#include <utility>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "directory/log/log.h"
#include "directory/log/targets.h"
#include "directory/support/openssl_error.h"
#include "directory/tls/trust_store.h"

namespace directory {
namespace {

// The environment and the file system are asked once per process, and the files read once.
// Nothing of it depends on a runtime, so it serves every later one alike, and a probe run ahead
// on a thread of a runtime that ends before it starts leaves the probing to the next caller.
const TrustSources& system_trust_sources() {
  static const TrustSources sources = read_trust_sources(probe_trust_locations());
  return sources;
}

// The context and the record of its verifications, which its handshakes write to: one
// allocation, so the record lives exactly as long as the context.
struct NotingContext {
  explicit NotingContext(SSL_CTX* native) : context(native) {}
  asio::ssl::context context;
  ServerVerification verification;
};

}  // namespace

void probe_system_store_ahead(bool for_verification) {
  const TrustSources& sources = system_trust_sources();
  if (for_verification && sources.bundle) {
    sources.bundle->index();
  }
}

std::expected<TlsConfiguration, std::string> build_tls_configuration(const TlsMaterial& material) {
  ERR_clear_error();
  SSL_CTX* native = SSL_CTX_new(TLS_client_method());
  if (native == nullptr) {
    return std::unexpected(openssl_error_queue_text());
  }
  // From here on the context owns the native handle and frees it on every path.
  auto noting = std::make_shared<NotingContext>(native);
  TlsConfiguration configuration{std::shared_ptr<asio::ssl::context>(noting, &noting->context),
                                 std::shared_ptr<const ServerVerification>(noting, &noting->verification)};

  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) {
    return std::unexpected(openssl_error_queue_text());
  }
  if (!verify_server_noting(native, noting->verification)) {
    return std::unexpected(openssl_error_queue_text());
  }
  // The DEBUG records of locations that cannot be loaded are written here, in the connection's
  // spans.
  const bool report_refusals = log::enabled(log::Level::Debug, log::connection_target);
  if (auto filled = fill_trust_store(SSL_CTX_get_cert_store(native), system_trust_sources(),
                                     material.trust_anchor.get(), report_refusals);
      !filled) {
    return std::unexpected(std::move(filled.error()));
  }

  if (SSL_CTX_use_certificate(native, material.client_certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(native, material.client_key.get()) != 1) {
    return std::unexpected(openssl_error_queue_text());
  }
  return configuration;
}

}  // namespace directory
