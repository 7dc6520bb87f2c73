// Certificates loaded into a store from PEM text in memory, exactly as OpenSSL's loaders load
// them from a file. The files are read by the caller, which can refuse what must not be opened
// blockingly (a FIFO waits for a writer), and OpenSSL reads every certificate.
#pragma once

#include <memory>
#include <string_view>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace directory {

struct InfosFree {
  void operator()(STACK_OF(X509_INFO) * infos) const { sk_X509_INFO_pop_free(infos, X509_INFO_free); }
};
using Infos = std::unique_ptr<STACK_OF(X509_INFO), InfosFree>;

// The objects of a bundle as OpenSSL's bundle loader reads them, in `library` (null: the
// default one). Null when OpenSSL refuses the text, with its reasons on the error queue.
Infos read_bundle_infos(std::string_view pem, OSSL_LIB_CTX* library);

// Adds a bundle's certificates and revocation lists as X509_load_cert_crl_file does: all of them
// or, when OpenSSL refuses the text, none. The number added; 0 leaves the reason on the queue.
int load_bundle(X509_STORE* store, std::string_view pem);

// Adds the certificates of one file of a hashed directory as X509_load_cert_file does, the
// directory lookup's loader: one after the other, up to the first it cannot read. The number
// added, or 0 when the file gives none or ends in a block it cannot read.
int load_directory_file(X509_STORE* store, std::string_view pem);

}  // namespace directory
