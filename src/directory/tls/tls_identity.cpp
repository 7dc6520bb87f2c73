#include "directory/tls/tls_identity.h"

#include <limits>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "directory/support/openssl_error.h"

namespace directory {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using MemoryBio = std::unique_ptr<BIO, BioFree>;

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

// The first object `read` finds in the PEM text, owned, or the text of OpenSSL's errors.
template <class Owned, class Read>
std::expected<Owned, std::string> read_pem_object(std::string_view pem, Read read) {
  ERR_clear_error();
  auto bio = memory_bio(pem);
  if (!bio) {
    return std::unexpected(bio.error());
  }
  Owned object(read(bio->get()));
  if (!object) {
    return std::unexpected(openssl_error_queue_text());
  }
  return object;
}

}  // namespace

std::expected<Certificate, std::string> parse_first_certificate(std::string_view pem) {
  return read_pem_object<Certificate>(
      pem, [](BIO* bio) { return PEM_read_bio_X509(bio, nullptr, nullptr, nullptr); });
}

std::expected<LeadingCertificate, std::string> parse_leading_certificate(std::string_view pem) {
  bool followed = false;
  auto first = read_pem_object<Certificate>(pem, [&followed](BIO* bio) {
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (certificate != nullptr) {
      const Certificate next(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
      followed = next != nullptr;
      // Without another, OpenSSL notes that it found no start of one.
      ERR_clear_error();
    }
    return certificate;
  });
  if (!first) {
    return std::unexpected(std::move(first.error()));
  }
  return LeadingCertificate{std::move(*first), followed};
}

std::expected<PrivateKey, std::string> parse_private_key(std::string_view pem) {
  return read_pem_object<PrivateKey>(
      pem, [](BIO* bio) { return PEM_read_bio_PrivateKey(bio, nullptr, pass_phrase_from_terminal, nullptr); });
}

}  // namespace directory
