#include "directory/tls/certificate_validity.h"

#include <chrono>

#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include "directory/tls/tls_identity.h"

namespace directory {
namespace {

using namespace std::chrono;

// A certificate that holds nothing but its dates, in openssl's notation; OpenSSL picks UTCTime
// before 2050 and GeneralizedTime from then on, as certificates have them.
Certificate dated(const char* not_before, const char* not_after) {
  Certificate certificate(X509_new());
  ASN1_TIME_set_string_X509(X509_getm_notBefore(certificate.get()), not_before);
  ASN1_TIME_set_string_X509(X509_getm_notAfter(certificate.get()), not_after);
  return certificate;
}

TEST(ValidityPeriod, ReadsBothFormsOfTheDatesToTheSecond) {
  const Certificate certificate = dated("19991231235959Z", "20910630123456Z");
  EXPECT_EQ(validity_period(*certificate),
            (ValidityPeriod{sys_days{1999y / 12 / 31} + 23h + 59min + 59s, sys_days{2091y / 6 / 30} + 12h + 34min + 56s}));
}

TEST(ValidityPeriod, IsUnknownWhenOpenSslCannotReadADate) {
  const Certificate certificate = dated("20000101000000Z", "20010101000000Z");
  ASN1_STRING_set(X509_getm_notAfter(certificate.get()), "20011301000000Z", -1);
  EXPECT_EQ(validity_period(*certificate), std::nullopt);
}

}  // namespace
}  // namespace directory
