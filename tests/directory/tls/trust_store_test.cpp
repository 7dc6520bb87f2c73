#include "directory/tls/trust_store.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "test_certificates.h"
#include "testbed/files.h"

namespace directory {
namespace {

namespace fs = std::filesystem;
using namespace directory::test;

// What a verification decided: whether it succeeded, its error and the chain it built.
struct Outcome {
  bool verified = false;
  int error = 0;
  std::vector<std::string> chain;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << (outcome.verified ? "verified" : "refused") << " (" << X509_verify_cert_error_string(outcome.error)
       << "), chain of " << outcome.chain.size();
}

using Store = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

// As the TLS layer verifies a server: its purpose, the leaf and what the server sent with it.
// A root as the leaf has no purpose of a server's: it is checked for none.
Outcome verify(X509_STORE* store, X509* leaf, const std::vector<X509*>& sent, const char* purpose = "ssl_server") {
  const auto free_stack = [](STACK_OF(X509) * stack) { sk_X509_free(stack); };
  std::unique_ptr<STACK_OF(X509), decltype(free_stack)> untrusted(sk_X509_new_null(), free_stack);
  for (X509* certificate : sent) {
    sk_X509_push(untrusted.get(), certificate);
  }
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                          X509_STORE_CTX_free);
  check(X509_STORE_CTX_init(context.get(), store, leaf, untrusted.get()) == 1, "verification");
  X509_STORE_CTX_set_default(context.get(), purpose);
  Outcome outcome;
  outcome.verified = X509_verify_cert(context.get()) == 1;
  outcome.error = X509_STORE_CTX_get_error(context.get());
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
  for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
    outcome.chain.push_back(der(sk_X509_value(chain, i)));
  }
  ERR_clear_error();
  return outcome;
}

struct Locations {
  std::optional<fs::path> bundle;
  std::optional<fs::path> directory;
};

// The store loaded the plain way: the bundle read whole, the directory searched by OpenSSL.
Outcome verify_with_plain_store(const Locations& locations, X509* anchor, X509* leaf, const std::vector<X509*>& sent,
                                const char* purpose = "ssl_server") {
  const Store store(X509_STORE_new(), X509_STORE_free);
  if (locations.bundle) {
    X509_STORE_load_file(store.get(), locations.bundle->c_str());
  }
  if (locations.directory) {
    X509_STORE_load_path(store.get(), locations.directory->c_str());
  }
  X509_STORE_add_cert(store.get(), anchor);
  ERR_clear_error();
  return verify(store.get(), leaf, sent, purpose);
}

// Built twice: as a run builds it without the DEBUG records of what cannot be loaded, and with
// them, when OpenSSL reads the bundle at once. Both must decide alike.
Outcome verify_with_built_store(const Locations& locations, X509* anchor, X509* leaf, const std::vector<X509*>& sent,
                                const char* purpose = "ssl_server") {
  TrustLocations trust;
  if (locations.bundle) {
    trust.bundle_file = locations.bundle->string();
  }
  if (locations.directory) {
    trust.directories.push_back(locations.directory->string());
  }
  const TrustSources sources = read_trust_sources(trust);
  std::optional<Outcome> first;
  for (const bool report_refusals : {false, true}) {
    const Store store(X509_STORE_new(), X509_STORE_free);
    check(fill_trust_store(store.get(), sources, anchor, report_refusals).has_value(), "store");
    const Outcome outcome = verify(store.get(), leaf, sent, purpose);
    if (first && outcome != *first) {
      ADD_FAILURE() << "the verification depends on whether refusals are reported";
    }
    first = outcome;
  }
  return *first;
}

std::string hash_name(X509* certificate, int suffix) {
  return fmt::format("{:08x}.{}", X509_subject_name_hash(certificate), suffix);
}

// The base64 of a PEM block on one line, so that its END line follows within that line.
std::string one_line_pem(X509* certificate) {
  std::string text = pem(certificate);
  const std::size_t body = text.find('\n') + 1;
  const std::size_t end = text.find("-----END");
  std::string base64 = text.substr(body, end - body);
  std::erase(base64, '\n');
  return text.substr(0, body) + base64 + text.substr(end);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A self-signed CA whose DER takes exactly `size` bytes. A signature's length varies by a few
// bytes, so the padding follows the sizes made until one fits.
Authority authority_of_size(const Name& name, std::size_t size) {
  std::size_t padding = size / 2;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    Authority made = self_signed(name, padding);
    const std::size_t made_size = der(made.certificate.get()).size();
    if (made_size == size) {
      return made;
    }
    padding = made_size < size ? padding + (size - made_size) : padding - std::min(padding, made_size - size);
  }
  throw std::runtime_error("could not make a certificate of the chosen size");
}

const std::string kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

// One certificate of each kind the table needs, made once.
struct Certificates {
  Authority needed = self_signed(common_name("Needed CA", V_ASN1_PRINTABLESTRING));
  Authority unrelated = self_signed(common_name("Unrelated CA"));
  Authority outer = self_signed(common_name("Outer CA"));
  Authority namesake = self_signed(needed.name);
  Authority large = self_signed(common_name("Large CA"), 800);
  // 1,143 bytes take 1,524 base64 characters, six pieces of 254 of a line read by OpenSSL.
  Authority piecewise = authority_of_size(common_name("Piecewise CA"), 1143);
  Certificate leaf = leaf_from(needed, needed.name);
  // The needed CA's key and subject, certified by the outer CA.
  Certificate cross_signed = issue({.subject = needed.name, .key = needed.key.get(), .issuer = outer.name,
                                    .signer_key = outer.key.get(), .serial = 2});
  PrivateKey intermediate_key = new_key();
  Certificate intermediate = issue({.subject = common_name("Intermediate CA"), .key = intermediate_key.get(),
                                    .issuer = needed.name, .signer_key = needed.key.get(), .serial = 3});
  Certificate leaf_of_intermediate = issue({.subject = common_name("server"), .key = new_key().get(),
                                            .issuer = common_name("Intermediate CA"),
                                            .signer_key = intermediate_key.get(), .authority = false});
  // A name of two RDNs, the first of two values, in the types CAs use.
  Authority styled = self_signed({{"O", "Example Org", V_ASN1_PRINTABLESTRING},
                                  {"OU", "Trust Unit", V_ASN1_UTF8STRING, true},
                                  {"CN", "Styled CA", V_ASN1_PRINTABLESTRING}});
};

const Certificates& certificates() {
  static const Certificates made;
  return made;
}

struct TrustCase {
  std::string name;
  std::optional<std::string> bundle;
  std::map<std::string, std::string> directory;  // file name to content
  X509* anchor;
  X509* leaf;
  std::vector<X509*> sent;
  bool verifies;  // as the plain store decides; keeps each case about what it says
};

// The certificates that only some cases need are kept in `made`.
std::vector<TrustCase> trust_cases(std::vector<Certificate>& made) {
  const Certificates& c = certificates();
  const std::string needed = pem(c.needed.certificate.get());
  const std::string large = pem(c.large.certificate.get());
  const std::string namesake = pem(c.namesake.certificate.get());
  const std::string cross_signed = pem(c.cross_signed.get());
  X509* unrelated = c.unrelated.certificate.get();
  X509* leaf = c.leaf.get();
  const auto leaf_naming_styled_as = [&](const Name& issuer_name) {
    return made.emplace_back(leaf_from(c.styled, issuer_name)).get();
  };
  X509* trusted_needed = made.emplace_back(X509_dup(c.needed.certificate.get())).get();
  std::vector<TrustCase> cases{
      {"the CA after an END line with blanks behind a large certificate",
       replace_all(large, "CERTIFICATE-----\n", "CERTIFICATE-----  \n") + needed, {}, unrelated, leaf, {}, true},
      {"the CA after an END line with carriage returns behind a large certificate",
       replace_all(large, "CERTIFICATE-----\n", "CERTIFICATE-----\r\r\n") + needed, {}, unrelated, leaf, {}, true},
      {"the CA after a one-line certificate whose END line starts a piece of 254 bytes",
       one_line_pem(c.piecewise.certificate.get()) + needed, {}, unrelated, leaf, {}, true},
      {"a one-line certificate, past OpenSSL's pieces, before the CA", one_line_pem(c.large.certificate.get()) + needed,
       {}, unrelated, leaf, {}, false},
      {"carriage returns and line feeds", replace_all(large + needed, "\n", "\r\n"), {}, unrelated, leaf, {}, true},
      {"no line feed at the end", large + needed.substr(0, needed.size() - 1), {}, unrelated, leaf, {}, true},
      {"text between the blocks", "a comment\n" + large + "more text\n\n" + needed + "the end\n", {}, unrelated, leaf,
       {}, true},
      {"the CA as a trusted certificate", large + trusted_pem(trusted_needed), {}, unrelated,
       leaf, {}, true},
      {"a private key in the bundle", key_pem(c.outer.key.get()) + needed, {}, unrelated, leaf, {}, true},
      {"a revocation list in the bundle", crl_pem(c.outer) + needed, {}, unrelated, leaf, {}, true},
      {"a malformed certificate before the CA",
       "-----BEGIN CERTIFICATE-----\nMIIBzzCCAXWgAwIBAgIBATAKBggqhkjOPQQDAjAAMB4X\n-----END CERTIFICATE-----\n" + needed,
       {}, unrelated, leaf, {}, false},
      {"a namesake with another key before the CA", namesake + needed, {}, unrelated, leaf, {}, false},
      {"a namesake with another key after the CA", needed + namesake, {}, unrelated, leaf, {}, true},
      {"the root cross-signed in the bundle, self-signed as the anchor", cross_signed, {}, c.needed.certificate.get(),
       leaf, {}, false},
      {"the root self-signed in the bundle, cross-signed as the anchor", needed, {}, c.cross_signed.get(), leaf, {},
       true},
      {"an intermediate only in the bundle", pem(c.intermediate.get()), {}, c.needed.certificate.get(),
       c.leaf_of_intermediate.get(), {}, true},
      {"the intermediate sent, the root only in the bundle", large + needed, {}, unrelated,
       c.leaf_of_intermediate.get(), {c.intermediate.get()}, true},
      {"a bundle without the CA", large + namesake, {}, unrelated, leaf, {}, false},
      {"the issuer written in other letter case", pem(c.styled.certificate.get()), {}, unrelated,
       leaf_naming_styled_as({{"O", "EXAMPLE ORG", V_ASN1_PRINTABLESTRING},
                              {"OU", "trust unit", V_ASN1_UTF8STRING, true},
                              {"CN", "styled ca", V_ASN1_PRINTABLESTRING}}),
       {}, true},
      {"the issuer written with other blanks", pem(c.styled.certificate.get()), {}, unrelated,
       leaf_naming_styled_as({{"O", " Example   Org ", V_ASN1_PRINTABLESTRING},
                              {"OU", "Trust  Unit", V_ASN1_UTF8STRING, true},
                              {"CN", "Styled CA  ", V_ASN1_PRINTABLESTRING}}),
       {}, true},
      {"the issuer written in other string types", pem(c.styled.certificate.get()), {}, unrelated,
       leaf_naming_styled_as({{"O", "Example Org", V_ASN1_UTF8STRING},
                              {"OU", bmp("Trust Unit"), V_ASN1_BMPSTRING, true},
                              {"CN", bmp("Styled CA"), V_ASN1_BMPSTRING}}),
       {}, true},
      {"the issuer's first RDN with its values swapped", pem(c.styled.certificate.get()), {}, unrelated,
       leaf_naming_styled_as({{"OU", "Trust Unit", V_ASN1_UTF8STRING},
                              {"O", "Example Org", V_ASN1_PRINTABLESTRING, true},
                              {"CN", "Styled CA", V_ASN1_PRINTABLESTRING}}),
       {}, true},
      {"the issuer with its RDNs apart", pem(c.styled.certificate.get()), {}, unrelated,
       leaf_naming_styled_as({{"O", "Example Org", V_ASN1_PRINTABLESTRING},
                              {"OU", "Trust Unit", V_ASN1_UTF8STRING},
                              {"CN", "Styled CA", V_ASN1_PRINTABLESTRING}}),
       {}, false},
      {"the CA in a hashed directory", std::nullopt, {{hash_name(c.needed.certificate.get(), 0), needed}}, unrelated,
       leaf, {}, true},
      {"a namesake before the CA in a hashed directory", std::nullopt,
       {{hash_name(c.needed.certificate.get(), 0), namesake}, {hash_name(c.needed.certificate.get(), 1), needed}},
       unrelated, leaf, {}, false},
      {"a file the directory lookup cannot load before the CA", std::nullopt,
       {{hash_name(c.needed.certificate.get(), 0), "not a certificate\n"},
        {hash_name(c.needed.certificate.get(), 1), needed}},
       unrelated, leaf, {}, false},
      {"the bundle's namesake keeps the directory's CA unsought", namesake,
       {{hash_name(c.needed.certificate.get(), 0), needed}}, unrelated, leaf, {}, false},
      {"the bundle's CA before the directory's namesake", needed,
       {{hash_name(c.needed.certificate.get(), 0), namesake}}, unrelated, leaf, {}, true},
  };
  return cases;
}

TEST(TrustStore, DecidesEveryVerificationAsTheStoreLoadedUpFront) {
  std::vector<Certificate> made;
  for (const TrustCase& example : trust_cases(made)) {
    const testbed::TempDir dir("trust_store_test");
    Locations locations;
    if (example.bundle) {
      locations.bundle = dir.write("bundle.pem", *example.bundle);
    }
    if (!example.directory.empty()) {
      locations.directory = dir.path() / "certs";
      for (const auto& [name, content] : example.directory) {
        dir.write(fs::path("certs") / name, content);
      }
    }
    const Outcome plain = verify_with_plain_store(locations, example.anchor, example.leaf, example.sent);
    EXPECT_EQ(plain.verified, example.verifies) << example.name << ": " << testing::PrintToString(plain);
    EXPECT_EQ(verify_with_built_store(locations, example.anchor, example.leaf, example.sent), plain) << example.name;
  }
}

TEST(TrustStore, DecidesAsTheStoreLoadedUpFrontWithTheSystemBundle) {
  if (!fs::exists(kSystemBundle)) {
    GTEST_SKIP() << "no system bundle at " << kSystemBundle;
  }
  const Certificates& c = certificates();
  const std::string system = testbed::read_file(kSystemBundle);
  const Certificate first_root = parse_first_certificate(system).value();
  const testbed::TempDir dir("trust_store_test");
  const fs::path with_needed = dir.write("with-needed.pem", system + pem(c.needed.certificate.get()));
  const struct {
    std::string name;
    fs::path bundle;
    X509* leaf;
    const char* purpose;
    bool verifies;
  } cases[] = {
      {"the CA behind the system's certificates", with_needed, c.leaf.get(), "ssl_server", true},
      {"a root of the system", kSystemBundle, first_root.get(), "default", true},
      {"a CA the system does not hold", kSystemBundle, c.leaf.get(), "ssl_server", false},
  };
  for (const auto& example : cases) {
    const Locations locations{.bundle = example.bundle, .directory = std::nullopt};
    X509* anchor = c.unrelated.certificate.get();
    const Outcome plain = verify_with_plain_store(locations, anchor, example.leaf, {}, example.purpose);
    EXPECT_EQ(plain.verified, example.verifies) << example.name << ": " << testing::PrintToString(plain);
    EXPECT_EQ(verify_with_built_store(locations, anchor, example.leaf, {}, example.purpose), plain) << example.name;
  }
}

// A FIFO waits for a writer when it is opened for reading: the store must never open one.
TEST(TrustStore, SkipsFifosWhereCertificatesAreExpected) {
  const Certificates& c = certificates();
  const testbed::TempDir dir("trust_store_test");
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir.path() / "certs");
  ASSERT_EQ(::mkfifo((dir.path() / "certs" / hash_name(c.needed.certificate.get(), 0)).c_str(), 0600), 0);
  TrustLocations locations{.default_file = fifo.string(),
                           .bundle_file = fifo.string(),
                           .default_directories = {fifo.string()},
                           .directories = {fifo.string(), (dir.path() / "certs").string()}};
  const TrustSources sources = read_trust_sources(locations);
  EXPECT_EQ(sources.bundle, nullptr);
  EXPECT_EQ(sources.refused_directories, std::vector<std::string>{fifo.string()});
  const Store store(X509_STORE_new(), X509_STORE_free);
  ASSERT_TRUE(fill_trust_store(store.get(), sources, c.unrelated.certificate.get(), true));
  const Outcome outcome = verify(store.get(), c.leaf.get(), {});
  EXPECT_EQ(outcome.error, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

}  // namespace
}  // namespace directory
