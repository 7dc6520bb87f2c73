#include "directory/tls/tls_identity.h"

#include <limits>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "directory/ldap/io/transport_error.h"
#include "directory/support/os_error.h"
#include "directory/support/read_whole_file.h"

namespace directory {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using MemoryBio = std::unique_ptr<BIO, BioFree>;

std::string error_entry_text(unsigned long code, const char* data, int flags) {
  std::string text = ldap::openssl_error_code_text(code);
  if ((flags & ERR_TXT_STRING) != 0 && data != nullptr && *data != '\0') {
    text += ':';
    text += data;
  }
  return text;
}

// A read-only BIO over the data, or the OpenSSL text when even that fails.
std::expected<MemoryBio, std::string> memory_bio(std::string_view data) {
  if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(std::string("OpenSSL error"));
  }
  MemoryBio bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  if (!bio) {
    return std::unexpected(openssl_error_queue_text());
  }
  return bio;
}

// OpenSSL's own prompt asks on the terminal; without one it prompts on standard error and reads
// standard input, which an unattended run may have open without anyone ever writing to it, and
// then waits for ever. So the prompt is left to OpenSSL only where there is a terminal.
int pass_phrase_from_terminal(char* buffer, int size, int rwflag, void* user_data) {
  const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) {
    ERR_raise_data(ERR_LIB_PEM, PEM_R_PROBLEMS_GETTING_PASSWORD, "no terminal to ask for the pass phrase");
    return -1;
  }
  ::close(terminal);
  return PEM_def_callback(buffer, size, rwflag, user_data);
}

// The system's description of why a credential file could not be read, without its path.
std::expected<std::string, std::string> read_credential_file(const std::string& path) {
  auto content = read_whole_file(path);
  if (!content) {
    return std::unexpected(os_error_text(content.error().error_number));
  }
  return std::move(*content);
}

}  // namespace

std::string openssl_error_queue_text() {
  std::string text;
  const char* data = nullptr;
  int flags = 0;
  while (const unsigned long code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
    if (!text.empty()) {
      text += ", ";
    }
    text += error_entry_text(code, data, flags);
  }
  return text.empty() ? std::string("OpenSSL error") : text;
}

std::expected<Certificate, std::string> parse_first_certificate(std::string_view pem) {
  ERR_clear_error();
  auto bio = memory_bio(pem);
  if (!bio) {
    return std::unexpected(bio.error());
  }
  Certificate certificate(PEM_read_bio_X509(bio->get(), nullptr, nullptr, nullptr));
  if (!certificate) {
    return std::unexpected(openssl_error_queue_text());
  }
  return certificate;
}

std::expected<PrivateKey, std::string> parse_private_key(std::string_view pem) {
  ERR_clear_error();
  auto bio = memory_bio(pem);
  if (!bio) {
    return std::unexpected(bio.error());
  }
  PrivateKey key(PEM_read_bio_PrivateKey(bio->get(), nullptr, pass_phrase_from_terminal, nullptr));
  if (!key) {
    return std::unexpected(openssl_error_queue_text());
  }
  return key;
}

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
