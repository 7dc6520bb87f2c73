// scan_certificate_subject_keys on arbitrary text: it must never crash, and wherever it finds
// keys while OpenSSL's reader loads the text, OpenSSL must have found certificates only, each
// with a subject whose key the scan found: a subject the scan missed would leave a deferred
// bundle unloaded where a verification needs it.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "directory/tls/subject_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A bundle with a NUL byte in it is never scanned: OpenSSL's file loader reads lines as C
  // strings, its memory reader does not.
  if (text.find('\0') != std::string_view::npos || size > 1 << 20) {
    return 0;
  }
  const auto keys = directory::scan_certificate_subject_keys(text);
  if (!keys) {
    return 0;
  }
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(data, static_cast<int>(size)), BIO_free);
  char no_pass_phrase[] = "";
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio_ex(bio.get(), nullptr, nullptr, no_pass_phrase, nullptr, nullptr);
  ERR_clear_error();
  if (infos == nullptr) {
    return 0;
  }
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 == nullptr || info->crl != nullptr || info->x_pkey != nullptr) {
      std::abort();
    }
    const auto key = directory::subject_key(X509_get_subject_name(info->x509));
    if (key && std::ranges::find(*keys, *key) == keys->end()) {
      std::abort();
    }
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  return 0;
}
