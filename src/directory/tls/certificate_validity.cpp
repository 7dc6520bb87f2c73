/*
 * Converts a certificate's two ASN.1 dates to whole seconds of system time, giving a period only
 * if both can be read.
 */
#include "directory/tls/certificate_validity.h"

#include <ctime>

#include <openssl/asn1.h>

namespace directory {
namespace {

std::optional<std::chrono::sys_seconds> time_of(const ASN1_TIME* time) {
  std::tm parts{};
  // ASN1_TIME_to_tm reads null as the current time, so a missing date is refused first.
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
    return std::nullopt;
  }
  using namespace std::chrono;
  // A tm counts years from 1900 and months from 0: 125 and 0 become January 2025.
  const year_month_day date{year{parts.tm_year + 1900}, month{static_cast<unsigned>(parts.tm_mon + 1)},
                            day{static_cast<unsigned>(parts.tm_mday)}};
  return sys_days{date} + hours{parts.tm_hour} + minutes{parts.tm_min} + seconds{parts.tm_sec};
}

}  // namespace

std::optional<ValidityPeriod> validity_period(const X509& certificate) {
  const auto not_before = time_of(X509_get0_notBefore(&certificate));
  const auto not_after = time_of(X509_get0_notAfter(&certificate));
  if (!not_before || !not_after) {
    return std::nullopt;
  }
  return ValidityPeriod{*not_before, *not_after};
}

}  // namespace directory
