#include "directory/tls/subject_key.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace directory {
namespace {

using Name = std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

struct Attribute {
  const char* field;
  int type;  // a V_ASN1_ string type; the value is in that type's encoding
  std::string value;
  int set = 0;  // 0: a set of its own; -1: joins the set before
};

Name name_of(const std::vector<Attribute>& attributes) {
  Name name(X509_NAME_new(), X509_NAME_free);
  for (const Attribute& attribute : attributes) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(attribute.value.data());
    EXPECT_EQ(X509_NAME_add_entry_by_txt(name.get(), attribute.field, attribute.type, bytes,
                                         static_cast<int>(attribute.value.size()), -1, attribute.set),
              1);
  }
  return name;
}

EVP_PKEY* signing_key() {
  static EVP_PKEY* const key = EVP_EC_gen("P-256");
  return key;
}

std::string certificate_pem(const X509_NAME* subject) {
  const Certificate certificate(X509_new(), X509_free);
  X509_set_version(certificate.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
  X509_set_subject_name(certificate.get(), subject);
  X509_set_issuer_name(certificate.get(), subject);
  X509_set_pubkey(certificate.get(), signing_key());
  EXPECT_GT(X509_sign(certificate.get(), signing_key(), EVP_sha256()), 0);
  const std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(out.get(), certificate.get());
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  return {data, static_cast<std::size_t>(size)};
}

std::string bmp(std::u16string_view text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit >> 8);
    bytes += static_cast<char>(unit & 0xFF);
  }
  return bytes;
}

struct SubjectCase {
  const char* what;
  std::vector<Attribute> attributes;
};

const std::vector<SubjectCase>& subject_cases() {
  static const std::vector<SubjectCase> cases{
      {"one printable name", {{"CN", V_ASN1_PRINTABLESTRING, "Test CA"}}},
      {"a full name", {{"C", V_ASN1_PRINTABLESTRING, "NO"}, {"O", V_ASN1_UTF8STRING, "Brønstad & Søn"},
                       {"OU", V_ASN1_UTF8STRING, "Certification Authorities"}, {"CN", V_ASN1_UTF8STRING, "Root 7"}}},
      {"a BMP string", {{"CN", V_ASN1_BMPSTRING, bmp(u"Émile Root")}}},
      {"an e-mail address", {{"emailAddress", V_ASN1_IA5STRING, "ca@example.org"}, {"CN", V_ASN1_T61STRING, "T61"}}},
      {"a numeric string", {{"serialNumber", V_ASN1_NUMERICSTRING, "0042"}}},
      {"a set of two", {{"CN", V_ASN1_UTF8STRING, "Pair"}, {"O", V_ASN1_UTF8STRING, "Set", -1}}},
      {"an empty name", {}},
      {"a subject far into the certificate", {{"O", V_ASN1_UTF8STRING, std::string(500, 'o')},
                                               {"OU", V_ASN1_UTF8STRING, std::string(500, 'u')}}},
  };
  return cases;
}

TEST(SubjectKey, TheScanOfACertificateKeysItsSubjectAsOpenSslsNameDoes) {
  for (const SubjectCase& example : subject_cases()) {
    const Name subject = name_of(example.attributes);
    const std::string pem = certificate_pem(subject.get());
    const std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                        BIO_free);
    const Certificate parsed(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), X509_free);
    ASSERT_NE(parsed, nullptr) << example.what;
    const auto key = subject_key(X509_get_subject_name(parsed.get()));
    ASSERT_TRUE(key) << example.what;
    EXPECT_EQ(subject_key(subject.get()), key) << example.what;
    EXPECT_EQ(scan_certificate_subject_keys(pem), std::vector<std::string>{*key}) << example.what;
  }
}

TEST(SubjectKey, NamesOpenSslFindsEqualShareTheirKeyAndOthersDiffer) {
  struct Pair {
    const char* what;
    std::vector<Attribute> one;
    std::vector<Attribute> other;
    bool equal;
  };
  const std::vector<Pair> pairs{
      {"case, spaces and string type",
       {{"CN", V_ASN1_PRINTABLESTRING, "Test CA"}},
       {{"CN", V_ASN1_UTF8STRING, "  test   ca "}},
       true},
      {"a BMP string against UTF-8", {{"CN", V_ASN1_BMPSTRING, bmp(u"ÉMILE")}}, {{"CN", V_ASN1_UTF8STRING, "Émile"}}, true},
      {"another value", {{"CN", V_ASN1_UTF8STRING, "Test CA"}}, {{"CN", V_ASN1_UTF8STRING, "Other CA"}}, false},
      {"another attribute", {{"CN", V_ASN1_UTF8STRING, "Test CA"}}, {{"O", V_ASN1_UTF8STRING, "Test CA"}}, false},
      {"one attribute more",
       {{"CN", V_ASN1_UTF8STRING, "Test CA"}},
       {{"O", V_ASN1_UTF8STRING, "Test"}, {"CN", V_ASN1_UTF8STRING, "Test CA"}},
       false},
  };
  for (const Pair& pair : pairs) {
    const Name one = name_of(pair.one);
    const Name other = name_of(pair.other);
    ASSERT_EQ(X509_NAME_cmp(one.get(), other.get()) == 0, pair.equal) << pair.what;
    EXPECT_EQ(subject_key(one.get()) == subject_key(other.get()), pair.equal) << pair.what;
  }
}

TEST(SubjectKey, TheScanTakesPlainCertificateBlocksOnly) {
  const std::string first = certificate_pem(name_of({{"CN", V_ASN1_UTF8STRING, "First"}}).get());
  const std::string second = certificate_pem(name_of({{"CN", V_ASN1_UTF8STRING, "Second"}}).get());
  const auto body_start = first.find('\n') + 1;
  const std::string body = first.substr(body_start, first.rfind("-----END") - body_start);
  auto with_crlf = [](std::string text) {
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
      text.insert(at, "\r");
    }
    return text;
  };
  struct Text {
    const char* what;
    std::string pem;
    std::size_t keys;  // 0: the scan refuses it
  };
  const std::vector<Text> texts{
      {"two certificates with comments around", "# roots\n" + first + "\nsecond one:\n" + second + "# end", 2},
      {"line ends with carriage returns", with_crlf(first + second), 2},
      {"the older block name", "-----BEGIN X509 CERTIFICATE-----\n" + body + "-----END X509 CERTIFICATE-----\n", 1},
      {"a trusted certificate", "-----BEGIN TRUSTED CERTIFICATE-----\n" + body + "-----END TRUSTED CERTIFICATE-----\n", 0},
      {"a private key beside", first + "-----BEGIN PRIVATE KEY-----\n" + body + "-----END PRIVATE KEY-----\n", 0},
      {"a revocation list beside", first + "-----BEGIN X509 CRL-----\n" + body + "-----END X509 CRL-----\n", 0},
      {"a header in the block", "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\n" + body + "-----END CERTIFICATE-----\n", 0},
      {"a block without its end", first + "-----BEGIN CERTIFICATE-----\n" + body, 0},
      {"a character outside base64", "-----BEGIN CERTIFICATE-----\n*" + body + "-----END CERTIFICATE-----\n", 0},
      {"a short block", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n", 0},
      {"a dashed line outside the blocks", first + "----- BEGIN CERTIFICATE -----\n", 0},
      {"no block at all", "just text\n", 0},
  };
  for (const Text& text : texts) {
    const auto keys = scan_certificate_subject_keys(text.pem);
    EXPECT_EQ(keys ? keys->size() : 0, text.keys) << text.what;
  }
}

}  // namespace
}  // namespace directory
