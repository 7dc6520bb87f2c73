// Certificates and keys made with the openssl command, for the server, the scenarios' clients and
// the TLS failure tests (a second CA, chosen subject alternative names, a key that fits nothing,
// a client certificate out of date). Keys are EC P-256 in PKCS#8 PEM; certificates are PEM and
// valid for 30 days from now unless given their dates.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testbed {

struct CertificateAuthority {
  std::filesystem::path cert;
  std::filesystem::path key;
};

// A certificate and the private key that belongs to it.
struct Credential {
  std::filesystem::path cert;
  std::filesystem::path key;
};

// A self-signed CA with subject CN=<name>, written to <dir>/<name>.crt and <dir>/<name>.key.
CertificateAuthority make_certificate_authority(const std::filesystem::path& dir, std::string_view name);

// A server certificate with subject CN=<name>, signed by `issuer`, with the subject alternative names
// in openssl's notation ("DNS:localhost", "IP:127.0.0.1", "DNS:*x.localhost"); none when the list is
// empty. Written to <dir>/<name>.crt and <dir>/<name>.key.
Credential make_server_credential(const std::filesystem::path& dir, const CertificateAuthority& issuer,
                                  std::string_view name,
                                  const std::vector<std::string>& subject_alt_names);

// A client certificate for `subject_dn`, an LDAP DN of plain type=value components without escapes
// ("cn=reader,ou=people,dc=example,dc=org"), signed by `issuer`. Written to <dir>/<name>.crt and
// <dir>/<name>.key.
Credential make_client_credential(const std::filesystem::path& dir, const CertificateAuthority& issuer,
                                  std::string_view name, std::string_view subject_dn);

// When a certificate is valid, in openssl's notation: "20250101000000Z".
struct Validity {
  std::string not_before;
  std::string not_after;
};

// The same, valid exactly for `validity`, which may lie wholly in the past or in the future.
Credential make_client_credential(const std::filesystem::path& dir, const CertificateAuthority& issuer,
                                  std::string_view name, std::string_view subject_dn, const Validity& validity);

// A fresh private key that belongs to no certificate, written to <dir>/<name>.key.
std::filesystem::path make_private_key(const std::filesystem::path& dir, std::string_view name);

// The subject in openssl's -subj notation: "cn=reader,ou=people,dc=org" gives "/DC=org/OU=people/CN=reader".
std::string openssl_subject(std::string_view subject_dn);

}  // namespace testbed
