/*
 * Picks at most one certificate-related hint for a failed connection and words it as a suffix to
 * the failure's text. The choice depends only on the arguments, the clock reading included, and
 * the wording is left to a visitor with one overload per alternative.
 */
#include "directory/session/certificate_hint.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace directory {
namespace {

struct Render {
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(const ClientCertificateOutOfDate& hint) const {
    return fmt::format("; the client certificate {} (valid from {:%Y-%m-%d %H:%M:%S} UTC to {:%Y-%m-%d %H:%M:%S} UTC)",
                       hint.expired ? "has expired" : "is not yet valid", hint.validity.not_before,
                       hint.validity.not_after);
  }
  std::string operator()(OnlyFirstCaCertificateTrusted) const {
    return "; only the first of the certificates in the TLS_CACERT file is trusted";
  }
};

}  // namespace

CertificateHint certificate_hint(const CertificateFacts& facts, ServerVerification::Verdict verdict,
                                 std::chrono::sys_seconds now) {
  using Verdict = ServerVerification::Verdict;
  if (verdict == Verdict::Refused && facts.more_in_ca_file) {
    return OnlyFirstCaCertificateTrusted{};
  }
  // Dates count only after a Trusted verdict; with any other, even an expired client certificate
  // gives no hint.
  if (verdict != Verdict::Trusted || !facts.client_validity) {
    return {};
  }
  const ValidityPeriod& validity = *facts.client_validity;
  // Both ends of the period count as valid: now equal to not_before or not_after yields no hint.
  if (now < validity.not_before) {
    return ClientCertificateOutOfDate{false, validity};
  }
  if (now > validity.not_after) {
    return ClientCertificateOutOfDate{true, validity};
  }
  return {};
}

std::string hint_text(const CertificateHint& hint) { return std::visit(Render{}, hint); }

}  // namespace directory
