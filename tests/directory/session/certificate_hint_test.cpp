/*
 * Checks the remark about certificates that goes with a failed TLS handshake, worked out from what
 * is known of the certificates, how the check of the server's certificate ended and the current
 * time. Each case compares the whole text, and an empty text means that there is no hint.
 */
#include "directory/session/certificate_hint.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace directory {
namespace {

using namespace std::chrono;
using Verdict = ServerVerification::Verdict;

// Both ends belong to the period: a handshake at exactly `not_before` or `not_after` gets no hint,
// one a second outside does.
const ValidityPeriod year_2026{sys_days{2026y / 1 / 1}, sys_days{2027y / 1 / 1} + 12h};
const std::string expired =
    "; the client certificate has expired (valid from 2026-01-01 00:00:00 UTC to 2027-01-01 12:00:00 UTC)";
const std::string not_yet_valid =
    "; the client certificate is not yet valid (valid from 2026-01-01 00:00:00 UTC to 2027-01-01 12:00:00 UTC)";
const std::string only_first = "; only the first of the certificates in the TLS_CACERT file is trusted";

TEST(CertificateHint, NamesWhatTheHandshakeGotToAndNothingElse) {
  struct Case {
    const char* name;
    CertificateFacts facts;
    Verdict verdict;
    sys_seconds now;
    std::string text;
  };
  const sys_seconds within = sys_days{2026y / 6 / 1};
  const sys_seconds after = sys_days{2027y / 1 / 1} + 12h + 1s;
  const sys_seconds before = sys_days{2026y / 1 / 1} - 1s;
  // The verdict decides which fact counts: the client's dates with `Trusted`, further certificates
  // in the CA file with `Refused`. `NotReached` gives no hint even where both facts would offer
  // one.
  const Case cases[] = {
      {"offered after its end", {year_2026, false}, Verdict::Trusted, after, expired},
      {"offered before its start", {year_2026, true}, Verdict::Trusted, before, not_yet_valid},
      {"offered on its first second", {year_2026, false}, Verdict::Trusted, year_2026.not_before, ""},
      {"offered on its last second", {year_2026, false}, Verdict::Trusted, year_2026.not_after, ""},
      {"offered within its dates, with more in the CA file", {year_2026, true}, Verdict::Trusted, within, ""},
      {"of unknown dates", {std::nullopt, false}, Verdict::Trusted, after, ""},
      {"server refused, more in the CA file", {year_2026, true}, Verdict::Refused, within, only_first},
      {"server refused, more in the CA file, client out of date", {year_2026, true}, Verdict::Refused, after,
       only_first},
      {"server refused, one certificate in the CA file", {year_2026, false}, Verdict::Refused, after, ""},
      {"no server certificate seen", {year_2026, true}, Verdict::NotReached, after, ""},
  };
  for (const Case& failed : cases) {
    SCOPED_TRACE(failed.name);
    EXPECT_EQ(hint_text(certificate_hint(failed.facts, failed.verdict, failed.now)), failed.text);
  }
}

}  // namespace
}  // namespace directory
