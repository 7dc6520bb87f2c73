/*
 * Turns PEM text in memory into certificates and revocation lists in an OpenSSL store. Both
 * loaders return how many objects they added, with 0 as failure. A bundle is parsed whole before
 * anything is added, while a directory file is added certificate by certificate as it is read.
 */
#include "directory/tls/certificate_loading.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include "directory/tls/pem_stream.h"
#include "directory/tls/tls_identity.h"

namespace directory {

Infos read_bundle_infos(std::string_view pem, OSSL_LIB_CTX* library) {
  const Bio stream = open_pem_stream(pem);
  if (!stream) {
    return nullptr;
  }
  // Without a callback OpenSSL takes this argument as the pass phrase; null would make it prompt
  // on the terminal.
  char no_pass_phrase[] = "";
  return Infos(PEM_X509_INFO_read_bio_ex(stream.get(), nullptr, nullptr, no_pass_phrase, library, nullptr));
}

int load_bundle(X509_STORE* store, std::string_view pem) {
  const Infos infos = read_bundle_infos(pem, nullptr);
  if (!infos) {
    ERR_raise(ERR_LIB_X509, ERR_R_PEM_LIB);
    return 0;
  }
  int count = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    const X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
    if (info->x509 != nullptr) {
      if (X509_STORE_add_cert(store, info->x509) != 1) {
        return 0;
      }
      ++count;
    }
    if (info->crl != nullptr) {
      if (X509_STORE_add_crl(store, info->crl) != 1) {
        return 0;
      }
      ++count;
    }
  }
  // Text holding only private keys parses without an error, so the reason for 0 is raised here.
  if (count == 0) {
    ERR_raise(ERR_LIB_X509, X509_R_NO_CERTIFICATE_OR_CRL_FOUND);
  }
  return count;
}

int load_directory_file(X509_STORE* store, std::string_view pem) {
  const Bio stream = open_pem_stream(pem);
  if (!stream) {
    return 0;
  }
  char no_pass_phrase[] = "";
  int count = 0;
  for (;;) {
    const Certificate certificate(PEM_read_bio_X509_AUX(stream.get(), nullptr, nullptr, no_pass_phrase));
    if (!certificate) {
      // The end of the file shows as a missing start line; after a certificate that is success.
      const bool ended = ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE && count > 0;
      // Two certificates and then the end give 2; two and then a damaged block give 0, though both
      // stay in the store.
      return ended ? count : 0;
    }
    if (X509_STORE_add_cert(store, certificate.get()) != 1) {
      return 0;
    }
    ++count;
  }
}

}  // namespace directory
