// What the run's certificates may have to do with a connection that failed, said after the
// failure's text: the server often does not say (slapd closes the connection over an expired
// client certificate without an alert), and only the driver's warning would show its words.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "directory/tls/certificate_validity.h"
#include "directory/tls/server_verification.h"

namespace directory {

// "; the client certificate has expired (valid from {} to {})", or "is not yet valid".
struct ClientCertificateOutOfDate {
  bool expired = false;  // else not yet valid
  ValidityPeriod validity;
  bool operator==(const ClientCertificateOutOfDate&) const = default;
};
// "; only the first of the certificates in the TLS_CACERT file is trusted"
struct OnlyFirstCaCertificateTrusted {
  bool operator==(const OnlyFirstCaCertificateTrusted&) const = default;
};
using CertificateHint = std::variant<std::monostate, ClientCertificateOutOfDate, OnlyFirstCaCertificateTrusted>;

// What the session keeps of its TLS material for such a hint.
struct CertificateFacts {
  std::optional<ValidityPeriod> client_validity;
  bool more_in_ca_file = false;
};

// The hint for a connection that failed at `now` after its handshake made `verdict` of the
// server's certificate: the CA file's other certificates where that was refused, the client
// certificate's dates where it was offered out of them.
CertificateHint certificate_hint(const CertificateFacts& facts, ServerVerification::Verdict verdict,
                                 std::chrono::sys_seconds now);

// The hint's text, empty for none.
std::string hint_text(const CertificateHint& hint);

}  // namespace directory
