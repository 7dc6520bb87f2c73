/*
 * Turns the SSL_CERT_FILE and SSL_CERT_DIR settings and fixed lists of usual paths into the
 * locations to load certificates from. The bundle is settled first, because OpenSSL's default file
 * is kept only if it turns out to be a different file. OpenSSL's own defaults are passed on
 * without an existence check, while the other paths must exist.
 */
#include "directory/tls/trust_locations.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <openssl/x509.h>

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

// A path that cannot be examined, for instance for want of permission, counts as absent instead of
// throwing.
bool path_exists(std::string_view path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::path(path), ignored);
}

// The value is tested as one path: an SSL_CERT_DIR of "/a:/b" is not split here, its parts come in
// through default_directories.
std::optional<std::string> environment_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !path_exists(value)) {
    return std::nullopt;
  }
  return std::string(value);
}

// The file OpenSSL's defaults read, by OpenSSL's own rule.
std::string default_bundle_file() {
  const char* named = std::getenv(X509_get_default_cert_file_env());
  return named != nullptr ? named : X509_get_default_cert_file();
}

// OpenSSL's default directories by its own rule: a list of them, separated by colons.
std::vector<std::string> default_directories() {
  const char* named = std::getenv(X509_get_default_cert_dir_env());
  const std::string_view list = named != nullptr ? named : X509_get_default_cert_dir();
  std::vector<std::string> directories;
  std::size_t start = 0;
  // Empty items are dropped: "/a::/b" gives "/a" and "/b". Since `end` is at most the size, the
  // last step puts `start` past it and ends the loop.
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(':', start), list.size());
    if (end > start) {
      directories.emplace_back(list.substr(start, end - start));
    }
    start = end + 1;
  }
  return directories;
}

}  // namespace

TrustLocations probe_trust_locations() {
  TrustLocations locations;
  locations.bundle_file = environment_path("SSL_CERT_FILE");
  for (std::size_t i = 0; !locations.bundle_file && i < known_bundle_files.size(); ++i) {
    if (path_exists(known_bundle_files[i])) {
      locations.bundle_file = std::string(known_bundle_files[i]);
    }
  }
  // On Debian OpenSSL's default file links to the system bundle: read once, it adds the same.
  std::string default_file = default_bundle_file();
  std::error_code unknown;
  // When the comparison fails, as for a missing default file, `equivalent` returns false and the
  // default file is kept.
  if (!locations.bundle_file || !std::filesystem::equivalent(default_file, *locations.bundle_file, unknown)) {
    locations.default_file = std::move(default_file);
  }
  locations.default_directories = default_directories();
  if (auto dir = environment_path("SSL_CERT_DIR")) {
    locations.directories.push_back(std::move(*dir));
  }
  for (const std::string_view dir : known_certificate_dirs) {
    if (path_exists(dir)) {
      locations.directories.emplace_back(dir);
    }
  }
  return locations;
}

}  // namespace directory
