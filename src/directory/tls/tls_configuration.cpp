#include "directory/tls/tls_configuration.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "directory/log/log.h"
#include "directory/log/targets.h"
#include "directory/support/openssl_error.h"
#include "directory/tls/deferred_bundle.h"

namespace directory {
namespace {

constexpr std::array<std::string_view, 8> known_bundle_files{
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/ssl/cert.pem",
    "/opt/etc/ssl/certs/ca-certificates.crt",
    "/etc/ssl/certs/cacert.pem",
};
constexpr std::array<std::string_view, 3> known_certificate_dirs{
    "/etc/ssl/certs",
    "/etc/pki/tls/certs",
    "/etc/security/certificates",
};

// Where the system keeps its trusted certificates, beyond OpenSSL's compiled-in defaults.
struct SystemStore {
  std::optional<std::string> bundle_file;
  std::shared_ptr<const CheckedBundle> checked_bundle;  // null when the bundle cannot be deferred
  std::vector<std::string> certificate_dirs;
};

bool path_exists(std::string_view path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::path(path), ignored);
}

std::optional<std::string> environment_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !path_exists(value)) {
    return std::nullopt;
  }
  return std::string(value);
}

SystemStore probe_system_store() {
  SystemStore store;
  store.bundle_file = environment_path("SSL_CERT_FILE");
  for (std::size_t i = 0; !store.bundle_file && i < known_bundle_files.size(); ++i) {
    if (path_exists(known_bundle_files[i])) {
      store.bundle_file = std::string(known_bundle_files[i]);
    }
  }
  if (store.bundle_file) {
    // A bundle that OpenSSL refuses is reported in a DEBUG record; without one the scan does.
    const bool refusal_reported = log::enabled(log::Level::Debug, log::connection_target);
    store.checked_bundle =
        check_bundle(*store.bundle_file, refusal_reported ? BundleCheck::OpenSslReading : BundleCheck::Scan);
  }
  if (auto dir = environment_path("SSL_CERT_DIR")) {
    store.certificate_dirs.push_back(std::move(*dir));
  }
  for (const std::string_view dir : known_certificate_dirs) {
    if (path_exists(dir)) {
      store.certificate_dirs.emplace_back(dir);
    }
  }
  return store;
}

// The environment and the file system are asked once per process, and the bundle checked once.
// Nothing of it depends on a runtime, so it serves every later one alike, and a probe run ahead
// on a thread of a runtime that ends before it starts leaves the probing to the next caller.
const SystemStore& system_store() {
  static const SystemStore store = probe_system_store();
  return store;
}

// The file that OpenSSL's defaults read, by OpenSSL's own rule.
std::string default_bundle_file() {
  const char* named = std::getenv(X509_get_default_cert_file_env());
  return named != nullptr ? named : X509_get_default_cert_file();
}

bool is_default_bundle_file(const std::string& path) {
  std::error_code unknown;
  return std::filesystem::equivalent(default_bundle_file(), path, unknown);
}

// OpenSSL's default verify locations, added as SSL_CTX_set_default_verify_paths adds them: its
// bundle file, its certificate directory and its store. The bundle file is left out when it is
// the probed bundle (on Debian /usr/lib/ssl/cert.pem links to /etc/ssl/certs/ca-certificates.crt),
// which load_system_store reads in any case: reading a system bundle twice costs time and adds no
// certificate. Like OpenSSL, a default that cannot be read is no failure.
bool add_default_verify_paths(X509_STORE* store) {
  X509_LOOKUP* file = X509_STORE_add_lookup(store, X509_LOOKUP_file());
  if (file == nullptr) {
    return false;
  }
  const auto& probed = system_store().bundle_file;
  if (!probed || !is_default_bundle_file(*probed)) {
    X509_LOOKUP_ctrl(file, X509_L_FILE_LOAD, nullptr, X509_FILETYPE_DEFAULT, nullptr);
  }
  X509_LOOKUP* dir = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  if (dir == nullptr) {
    return false;
  }
  X509_LOOKUP_ctrl(dir, X509_L_ADD_DIR, nullptr, X509_FILETYPE_DEFAULT, nullptr);
  X509_LOOKUP* uri = X509_STORE_add_lookup(store, X509_LOOKUP_store());
  if (uri == nullptr) {
    return false;
  }
  X509_LOOKUP_ctrl(uri, X509_L_ADD_STORE, nullptr, 0, nullptr);
  ERR_clear_error();
  return true;
}

// A location OpenSSL cannot load is only noted: the other locations may still do. The bundle is
// deferred where it can be, and then loaded only if a verification needs it.
void load_system_store(SSL_CTX* context) {
  const SystemStore& store = system_store();
  if (store.bundle_file && !defer_bundle(SSL_CTX_get_cert_store(context), store.checked_bundle)) {
    ERR_clear_error();
    if (SSL_CTX_load_verify_locations(context, store.bundle_file->c_str(), nullptr) != 1) {
      log::record(log::Level::Debug, log::connection_target, "load_verify_locations cert file error: {}",
                  openssl_error_queue_text());
    }
  }
  for (const std::string& dir : store.certificate_dirs) {
    ERR_clear_error();
    if (SSL_CTX_load_verify_locations(context, nullptr, dir.c_str()) != 1) {
      log::record(log::Level::Debug, log::connection_target, "load_verify_locations cert dir error: {}",
                  openssl_error_queue_text());
    }
  }
}

// The context and the record of its verifications, which its handshakes write to: one
// allocation, so the record lives exactly as long as the context.
struct NotingContext {
  explicit NotingContext(SSL_CTX* native) : context(native) {}
  asio::ssl::context context;
  ServerVerification verification;
};

}  // namespace

void probe_system_store_ahead() { system_store(); }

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

  if (!add_default_verify_paths(SSL_CTX_get_cert_store(native))) {
    return std::unexpected(openssl_error_queue_text());
  }
  load_system_store(native);
  ERR_clear_error();
  if (X509_STORE_add_cert(SSL_CTX_get_cert_store(native), material.trust_anchor.get()) != 1) {
    return std::unexpected(openssl_error_queue_text());
  }

  if (SSL_CTX_use_certificate(native, material.client_certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(native, material.client_key.get()) != 1) {
    return std::unexpected(openssl_error_queue_text());
  }
  return configuration;
}

}  // namespace directory
