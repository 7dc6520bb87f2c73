// When a certificate is valid, as OpenSSL reads its dates.
#pragma once

#include <chrono>
#include <optional>

#include <openssl/x509.h>

namespace directory {

struct ValidityPeriod {
  std::chrono::sys_seconds not_before;
  std::chrono::sys_seconds not_after;
  bool operator==(const ValidityPeriod&) const = default;
};

// The certificate's notBefore and notAfter; nothing when OpenSSL cannot read one of them.
std::optional<ValidityPeriod> validity_period(const X509& certificate);

}  // namespace directory
