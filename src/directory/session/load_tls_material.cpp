#include "directory/session/load_tls_material.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "directory/log/log.h"
#include "directory/log/targets.h"
#include "directory/support/openssl_error.h"
#include "directory/support/read_whole_file.h"
#include "directory/support/utf8.h"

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

// The file at `path`, read and parsed; a parse failure is the `ParseFailure` cause. The DEBUG
// record names the path, which the failure text of a file that cannot be opened leaves out;
// `what` is how it calls the file.
template <class ParseFailure, class Parse>
auto load_pem(std::string_view what, const std::string& path, Parse parse)
    -> std::expected<typename std::invoke_result_t<Parse, const std::string&>::value_type, DirectoryConnectError> {
  using Error = DirectoryConnectError;
  log::record(log::Level::Debug, log::connection_target, "Opening {} file {}", what,
              log::quoted(replace_invalid_utf8(path)));
  const auto pem = read_credential_file(path);
  if (!pem) {
    return std::unexpected(Error{Error::Io{pem.error()}});
  }
  auto parsed = parse(*pem);
  if (!parsed) {
    return std::unexpected(Error{ParseFailure{std::move(parsed.error())}});
  }
  return std::move(*parsed);
}

}  // namespace

std::expected<TlsMaterial, DirectoryConnectError> load_tls_material(const ConnectSettings& settings) {
  using Error = DirectoryConnectError;
  auto certificate = load_pem<Error::OpenSsl>("client certificate", settings.client_cert_path, parse_first_certificate);
  if (!certificate) {
    return std::unexpected(std::move(certificate.error()));
  }
  auto key = load_pem<Error::OpenSsl>("client key", settings.client_key_path, parse_private_key);
  if (!key) {
    return std::unexpected(std::move(key.error()));
  }
  ERR_clear_error();
  if (X509_check_private_key(certificate->get(), key->get()) != 1) {
    return std::unexpected(Error{Error::OpenSsl{openssl_error_queue_text()}});
  }
  auto trust_anchor = load_pem<Error::Tls>("CA certificate", settings.ca_cert_path, parse_leading_certificate);
  if (!trust_anchor) {
    return std::unexpected(std::move(trust_anchor.error()));
  }
  return TlsMaterial{std::move(*certificate), std::move(*key), std::move(trust_anchor->certificate),
                     trust_anchor->followed};
}

}  // namespace directory
