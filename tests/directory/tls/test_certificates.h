// Certificates, keys and revocation lists made in memory for the trust-store tests, with the
// names written exactly as a case needs them: string types, letter case, blanks, RDNs of several
// values, and an issuer name that need not be written as its signer's subject is.
#pragma once

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "directory/tls/tls_identity.h"

namespace directory::test {

struct NameEntry {
  std::string type;   // "CN", "O", ...
  std::string value;  // the bytes as encoded: UTF-16BE for a BMPString
  int string_type = V_ASN1_UTF8STRING;
  bool joins_previous = false;  // another value of the previous RDN
};
using Name = std::vector<NameEntry>;

inline Name common_name(const std::string& value, int string_type = V_ASN1_UTF8STRING) {
  return {{"CN", value, string_type}};
}

// ASCII text as a BMPString's bytes.
inline std::string bmp(const std::string& ascii) {
  std::string bytes;
  for (const char c : ascii) {
    bytes += '\0';
    bytes += c;
  }
  return bytes;
}

inline void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string("could not make the test's ") + what);
  }
}

inline PrivateKey new_key() {
  PrivateKey key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  return key;
}

inline std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> make_name(const Name& entries) {
  std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(X509_NAME_new(), X509_NAME_free);
  for (const NameEntry& entry : entries) {
    X509_NAME_ENTRY* made = X509_NAME_ENTRY_create_by_txt(
        nullptr, entry.type.c_str(), entry.string_type, reinterpret_cast<const unsigned char*>(entry.value.data()),
        static_cast<int>(entry.value.size()));
    check(made != nullptr, "name entry");
    const bool added = X509_NAME_add_entry(name.get(), made, -1, entry.joins_previous ? -1 : 0) == 1;
    X509_NAME_ENTRY_free(made);
    check(added, "name");
  }
  return name;
}

struct CertificateRequest {
  Name subject;
  EVP_PKEY* key;         // whose public key the certificate carries
  Name issuer;           // as written in the certificate
  EVP_PKEY* signer_key;  // the issuer's private key
  bool authority = true;
  int serial = 1;
  std::size_t padding = 0;  // a comment of this many bytes, for a certificate of a chosen size
};

inline void add_extension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr && X509_add_ext(certificate, extension, -1) == 1, "extension");
  X509_EXTENSION_free(extension);
}

inline Certificate issue(const CertificateRequest& request) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "certificate");
  X509_set_version(certificate.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), request.serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 30L * 24 * 3600);
  check(X509_set_subject_name(certificate.get(), make_name(request.subject).get()) == 1, "subject");
  check(X509_set_issuer_name(certificate.get(), make_name(request.issuer).get()) == 1, "issuer");
  check(X509_set_pubkey(certificate.get(), request.key) == 1, "public key");
  if (request.authority) {
    add_extension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  }
  if (request.padding > 0) {
    add_extension(certificate.get(), NID_netscape_comment, std::string(request.padding, 'p').c_str());
  }
  check(X509_sign(certificate.get(), request.signer_key, EVP_sha256()) > 0, "signature");
  return certificate;
}

// A CA of its own, self-signed.
struct Authority {
  Name name;
  PrivateKey key;
  Certificate certificate;
};

inline Authority self_signed(const Name& name, std::size_t padding = 0) {
  PrivateKey key = new_key();
  Certificate certificate = issue({.subject = name, .key = key.get(), .issuer = name, .signer_key = key.get(),
                                   .padding = padding});
  return {name, std::move(key), std::move(certificate)};
}

// A server's certificate from `issuer`, its issuer name written as `issuer_name` says.
inline Certificate leaf_from(const Authority& issuer, const Name& issuer_name, const std::string& subject = "server") {
  const PrivateKey key = new_key();
  return issue({.subject = common_name(subject), .key = key.get(), .issuer = issuer_name,
                .signer_key = issuer.key.get(), .authority = false, .serial = 7});
}

inline std::string write_pem(const std::function<int(BIO*)>& write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  check(bio != nullptr && write(bio.get()) == 1, "PEM text");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

inline std::string pem(X509* certificate) {
  return write_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
}

inline std::string der(X509* certificate) {
  unsigned char* bytes = nullptr;
  const int size = i2d_X509(certificate, &bytes);
  check(size > 0, "DER");
  std::string text(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(size));
  OPENSSL_free(bytes);
  return text;
}

// The certificate as a TRUSTED CERTIFICATE block, trusted for server authentication.
inline std::string trusted_pem(X509* certificate) {
  check(X509_add1_trust_object(certificate, OBJ_nid2obj(NID_server_auth)) == 1, "trust setting");
  return write_pem([&](BIO* bio) { return PEM_write_bio_X509_AUX(bio, certificate); });
}

inline std::string key_pem(EVP_PKEY* key) {
  return write_pem(
      [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

// An empty revocation list of the authority.
inline std::string crl_pem(const Authority& authority) {
  std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> list(X509_CRL_new(), X509_CRL_free);
  check(list != nullptr, "revocation list");
  X509_CRL_set_version(list.get(), 1);
  X509_CRL_set_issuer_name(list.get(), X509_get_subject_name(authority.certificate.get()));
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> now(X509_gmtime_adj(nullptr, 0), ASN1_TIME_free);
  std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> next(X509_gmtime_adj(nullptr, 3600), ASN1_TIME_free);
  X509_CRL_set1_lastUpdate(list.get(), now.get());
  X509_CRL_set1_nextUpdate(list.get(), next.get());
  check(X509_CRL_sign(list.get(), authority.key.get(), EVP_sha256()) > 0, "revocation list signature");
  return write_pem([&](BIO* bio) { return PEM_write_bio_X509_CRL(bio, list.get()); });
}

}  // namespace directory::test
