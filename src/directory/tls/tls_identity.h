// The TLS material of a run: the client certificate and key and the trust anchor, parsed from PEM.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/x509.h>


namespace directory {

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Certificate = std::unique_ptr<X509, X509Free>;
using PrivateKey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

struct TlsMaterial {
  Certificate client_certificate;
  PrivateKey client_key;
  Certificate trust_anchor;
  bool more_in_ca_file = false;  // certificates follow the trust anchor in its file; none of them is trusted
};


// The first PEM certificate of the data; further ones are ignored. Fails with the OpenSSL text.
std::expected<Certificate, std::string> parse_first_certificate(std::string_view pem);

struct LeadingCertificate {
  Certificate certificate;
  bool followed = false;  // OpenSSL reads another certificate after it
};

// The first PEM certificate of the data, and whether another follows it. Fails with the OpenSSL
// text of the first.
std::expected<LeadingCertificate, std::string> parse_leading_certificate(std::string_view pem);

// The PEM private key of the data, any type and form OpenSSL reads. No pass phrase is supplied:
// a protected key gets OpenSSL's default treatment, its prompt on the terminal, where there is
// one; without a terminal it cannot be read. Fails with the OpenSSL text.
std::expected<PrivateKey, std::string> parse_private_key(std::string_view pem);

}  // namespace directory
