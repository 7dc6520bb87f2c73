#include "directory/session/load_tls_material.h"

#include <string>
#include <utility>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "directory/support/openssl_error.h"
#include "directory/support/read_whole_file.h"

namespace directory {
namespace {

// Why a credential file could not be read: the system's description alone where the system
// refused it, and with the path where the path names no file to read (a FIFO, a socket, a device,
// a file beyond the size limit), since the description alone would not tell which path it is.
std::expected<std::string, std::string> read_credential_file(const std::string& path) {
  auto content = read_whole_file(path);
  if (!content) {
    const FileReadError& error = content.error();
    if (error.cause == FileReadError::Cause::System) {
      return std::unexpected(display_text(error));
    }
    return std::unexpected(file_failure_text(error.step, path, display_text(error)));
  }
  return std::move(*content);
}

}  // namespace

std::expected<TlsMaterial, DirectoryConnectError> load_tls_material(const ConnectSettings& settings) {
  using Error = DirectoryConnectError;
  const auto certificate_pem = read_credential_file(settings.client_cert_path);
  if (!certificate_pem) {
    return std::unexpected(Error{Error::Io{certificate_pem.error()}});
  }
  auto certificate = parse_first_certificate(*certificate_pem);
  if (!certificate) {
    return std::unexpected(Error{Error::OpenSsl{certificate.error()}});
  }

  const auto key_pem = read_credential_file(settings.client_key_path);
  if (!key_pem) {
    return std::unexpected(Error{Error::Io{key_pem.error()}});
  }
  auto key = parse_private_key(*key_pem);
  if (!key) {
    return std::unexpected(Error{Error::OpenSsl{key.error()}});
  }
  ERR_clear_error();
  if (X509_check_private_key(certificate->get(), key->get()) != 1) {
    return std::unexpected(Error{Error::OpenSsl{openssl_error_queue_text()}});
  }

  const auto ca_pem = read_credential_file(settings.ca_cert_path);
  if (!ca_pem) {
    return std::unexpected(Error{Error::Io{ca_pem.error()}});
  }
  auto trust_anchor = parse_first_certificate(*ca_pem);
  if (!trust_anchor) {
    return std::unexpected(Error{Error::Tls{trust_anchor.error()}});
  }
  return TlsMaterial{std::move(*certificate), std::move(*key), std::move(*trust_anchor)};
}

}  // namespace directory
