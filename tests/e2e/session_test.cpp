// The directory session against a real slapd: SASL EXTERNAL over ldaps and ldapi, the refused bind
// over plain ldap, the trust anchor and the system store, and the session opened from the
// configuration files of a sealed run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "directory/settings/connect_settings.h"
#include "directory/tls/tls_identity.h"
#include "session_use.h"
#include "testbed/testbed.h"

namespace directory {
namespace {

namespace fs = std::filesystem;

using session_use::connect_and_use;
using session_use::Outcome;
using session_use::run;
using session_use::text_of;

// Blocks until the session has ended, since `run` hands back a finished Outcome. That is why the
// lambda may hold the settings by reference; `connect_and_use` takes its own copy by value.
Outcome connect(const ConnectSettings& settings) {
  return run([&settings](asio::any_io_executor worker) { return connect_and_use(settings, std::move(worker)); });
}

// The URL is a separate argument so that a test can pair the credential files of one scenario with
// another way to reach a server, or with the server address of another scenario.
ConnectSettings settings_for(const testbed::Scenario& scenario, std::string url) {
  return {.ca_cert_path = scenario.ca_cert.string(),
          .client_cert_path = scenario.client_cert.string(),
          .client_key_path = scenario.client_key.string(),
          .url = std::move(url)};
}

// The failure of a server certificate that OpenSSL's verification rejects for `reason`.
std::string refused_certificate(const std::string& reason) {
  // The tests compare the whole text, so the reason must be OpenSSL's exact wording. A caller may
  // append more, as the trust anchor test does with its hint after the closing parenthesis.
  return "ldap client Ldap error: native TLS error: error:0A000086:SSL routines::certificate verify failed (" +
         reason + ")";
}

const testbed::Scenario& session_scenario() { return testbed::Directory::shared().scenario("session", ""); }

TEST(DirectorySession, OverLdapsTheBaseDnFollowsTheUnitOfTheCertificatesIdentity) {
  const auto& scenario = session_scenario();
  // Folds success and failure into one string, so that a failed comparison prints the error text
  // instead of a bare false.
  const auto opened = [&](const std::string& url) {
    const Outcome outcome = connect(settings_for(scenario, url));
    return outcome ? outcome->base_dn + " with the entry " + outcome->entry_at_base : outcome.error();
  };
  const std::string expected = scenario.base_dn + " with the entry " + scenario.base_dn;
  EXPECT_EQ(opened(scenario.ldaps_url()), expected);
  // A host name is looked up where only localhost is known.
  EXPECT_EQ(testbed::with_private_name_service([&] { return opened(scenario.ldaps_localhost_url()); }), expected);
}

TEST(DirectorySession, OverLdapiTheIdentityIsThatOfThePeerProcess) {
  auto& directory = testbed::Directory::shared();
  const auto& sample = directory.default_scenario();
  // The certificates come from the session scenario but the socket belongs to the default one. A
  // base DN equal to the sample suffix therefore shows that the certificate files did not decide
  // the identity.
  const Outcome outcome = connect(settings_for(session_scenario(), sample.ldapi_url()));
  // Must stop the test on failure: reading `outcome->` from an expected that holds an error is
  // undefined.
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->base_dn, testbed::kSampleSuffix);
  EXPECT_EQ(outcome->entry_at_base, testbed::kSampleSuffix);
}

TEST(DirectorySession, OverPlainLdapNoCertificateIsPresentedAndTheBindIsRefused) {
  const auto& scenario = session_scenario();
  // The certificate paths are filled in here too, because they are checked for this scheme as
  // well. The failure is the server's answer to the bind, result code 7, and not a local one.
  EXPECT_EQ(text_of(connect(settings_for(scenario, scenario.ldap_url()))),
            "ldap client Ldap error: LDAP operation result: rc=7 (authMethodNotSupported), dn: \"\", text: "
            "\"SASL(-4): no mechanism available: \"");
}

// The system store is filled once per process and must serve every runtime after the one that
// filled it, also when that runtime ended before the store was needed.
TEST(DirectorySession, RuntimesOneAfterTheOtherEachGetTheSystemStore) {
  const auto& scenario = session_scenario();
  const testbed::TempDir dir("session_test");
  // The first runtime has a CA file that exists and a client certificate that does not, so it
  // fails on a local file and ends without a session.
  ConnectSettings without_certificate = settings_for(scenario, scenario.ldaps_url());
  without_certificate.client_cert_path = (dir / "missing.crt").string();
  EXPECT_EQ(text_of(connect(without_certificate)), "I/O error: No such file or directory (os error 2)");
  // Each call of `connect` starts a runtime of its own. The failed one above counts as the first,
  // so the rounds with `later` 0 and 1 are reported as runtimes 2 and 3.
  for (int later = 0; later < 2; ++later) {
    EXPECT_EQ(text_of(connect(settings_for(scenario, scenario.ldaps_url()))), "session with base DN " + scenario.base_dn)
        << "runtime " << later + 2;
  }
}

TEST(DirectorySession, TheCredentialFilesMustBeValidWhateverTheScheme) {
  const auto& scenario = session_scenario();
  const testbed::TempDir dir("session_test");
  // A well-formed private key that does not belong to the client certificate. The files can be
  // read and only the check of the pair can fail.
  const fs::path stray_key = testbed::make_private_key(dir.path(), "stray");
  // Counts the connections the shared server has logged so far. The search resumes one character
  // past each match, so every occurrence counts once and a log without any gives 0.
  const auto accepted_connections = [] {
    const std::string log = testbed::Directory::shared().log_text();
    std::size_t count = 0;
    for (auto at = log.find(" ACCEPT from "); at != std::string::npos; at = log.find(" ACCEPT from ", at + 1)) {
      ++count;
    }
    return count;
  };
  for (const std::string& url : {scenario.ldaps_url(), scenario.ldap_url(), scenario.ldapi_url()}) {
    // Taken anew for each URL, because earlier tests and rounds leave their own lines in the same
    // log. An unchanged count after the failure shows that the key was checked before the server
    // was contacted.
    const std::size_t connections_before = accepted_connections();
    ConnectSettings mismatched = settings_for(scenario, url);
    mismatched.client_key_path = stray_key.string();
    EXPECT_EQ(text_of(connect(mismatched)),
              "openssl error: error:05800074:x509 certificate routines::key values mismatch")
        << url;
    EXPECT_EQ(accepted_connections(), connections_before) << "the server was contacted over " << url;

    ConnectSettings without_ca = settings_for(scenario, url);
    without_ca.ca_cert_path = (dir / "missing.crt").string();
    EXPECT_EQ(text_of(connect(without_ca)), "I/O error: No such file or directory (os error 2)") << url;
  }
}

TEST(DirectorySession, OnlyTheFirstCertificateOfTheCaFileIsATrustAnchor) {
  const auto& scenario = session_scenario();
  const testbed::TempDir dir("session_test");
  const auto other = testbed::make_certificate_authority(dir.path(), "other");
  const std::string server_ca = testbed::read_file(scenario.ca_cert);
  const std::string other_ca = testbed::read_file(other.cert);

  ConnectSettings settings = settings_for(scenario, scenario.ldaps_url());
  // Both files hold the same two certificates and differ only in order, so the order alone
  // accounts for the different outcomes.
  settings.ca_cert_path = dir.write("server-first.crt", server_ca + other_ca).string();
  // The second `connect` runs only if the expectation fails, because GoogleTest evaluates the
  // streamed message only then.
  EXPECT_TRUE(connect(settings)) << text_of(connect(settings));

  settings.ca_cert_path = dir.write("server-second.crt", other_ca + server_ca).string();
  // OpenSSL gives this reason when it can build the chain up to a self-signed root but does not
  // trust that root. When the issuer cannot be found at all, the reason is the one the
  // ForeignServer tests expect.
  EXPECT_EQ(text_of(connect(settings)),
            refused_certificate("self-signed certificate in certificate chain") +
                "; only the first of the certificates in the TLS_CACERT file is trusted");
}

// A server of its own whose certificate comes from a CA the client is not told about.
class ForeignServer : public testing::Test {
 protected:
  // Runs once before the first test of the suite. The order matters: the CA is written into the
  // temporary directory, and the server is then started with that CA as its issuer.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<testbed::TempDir>("session_test");
    foreign_ca_ = testbed::make_certificate_authority(dir_->path(), "foreign");
    directory_ = testbed::Directory::start({.server_issuer = foreign_ca_});
  }
  // Releases in the reverse order of the setup, so that the server goes before the directory
  // holding its CA.
  static void TearDownTestSuite() {
    directory_.reset();
    dir_.reset();
  }
  // Dereferences `directory_`, so it may be called only between the setup and the teardown of the
  // suite.
  static const testbed::Scenario& scenario() { return directory_->scenario("foreign", ""); }

  // Static because GoogleTest builds a new fixture object for each test, while the server and its
  // CA are to be shared by the whole suite.
  static inline std::unique_ptr<testbed::TempDir> dir_;
  static inline testbed::CertificateAuthority foreign_ca_;
  static inline std::unique_ptr<testbed::Directory> directory_;
};

TEST_F(ForeignServer, ACertificateThatChainsToNeitherTheAnchorNorTheSystemStoreIsRefused) {
  EXPECT_EQ(text_of(connect(settings_for(scenario(), scenario().ldaps_url()))),
            refused_certificate("unable to get local issuer certificate"));
}

// A separate process for each call. Its system store starts out unfilled, so certificate locations
// set in the environment take effect whatever this test process has loaded before.
testbed::RunResult run_session_program(const testbed::ProgramSetup& setup) {
  return testbed::run_program(OPEN_SESSION_PROGRAM, setup);
}

// The outcome line of the session program, or its whole output when there is none.
std::string outcome_of(const testbed::RunResult& result) {
  const std::string marker = "outcome: ";
  const auto start = result.out.find(marker);
  if (start == std::string::npos) {
    return result.describe();
  }
  const auto end = result.out.find('\n', start);
  // For "outcome: abc\n" the marker is 9 characters long, `start` is 0 and `end` is 12, so 3
  // characters from position 9 are returned. Without a newline `end` is npos, and `substr` cuts
  // the huge length down to the rest of the output.
  return result.out.substr(start + marker.size(), end - start - marker.size());
}

TEST(OpenDirectorySession, TakesTheUrlFromLdapConfAndTheFilesFromLdaprc) {
  const auto& scenario = session_scenario();
  EXPECT_EQ(outcome_of(run_session_program(testbed::setup_for(scenario, scenario.ldaps_url()))),
            "session with base DN " + scenario.base_dn);
}

TEST(OpenDirectorySession, WithoutAUriLineTheSettingsCannotBeBuilt) {
  testbed::ProgramSetup setup = testbed::setup_for(session_scenario(), session_scenario().ldaps_url());
  // Replaces the whole ldap.conf with one that has a setting but no URI. The file is present, so
  // the failure is about the missing value.
  setup.ldap_conf = "BASE dc=example,dc=org\n";
  EXPECT_EQ(outcome_of(run_session_program(setup)), "Parameters builder error: `url` must be initialized");
}

TEST(OpenDirectorySession, TheDefaultClientCertificateIsReportedMissingWithoutItsName) {
  testbed::ProgramSetup setup = testbed::setup_for(session_scenario(), session_scenario().ldaps_url());
  // Leaves the run without an ldaprc. That absence is not an error in itself: the failure comes
  // later, when a file the settings point to is opened.
  setup.ldaprc = std::nullopt;
  EXPECT_EQ(outcome_of(run_session_program(setup)), "I/O error: No such file or directory (os error 2)");
}

TEST(OpenDirectorySession, AnUnreadableLdaprcIsASettingsFailure) {
  testbed::ProgramSetup setup = testbed::setup_for(session_scenario(), session_scenario().ldaps_url());
  setup.ldaprc = std::nullopt;
  // A directory of that name exists but cannot be read as a file, unlike the absent ldaprc of the
  // test above, which is tolerated.
  setup.prepare = [](const testbed::ProgramPaths& paths) { fs::create_directory(paths.home / ".ldaprc"); };
  const std::string outcome = outcome_of(run_session_program(setup));
  // Only the prefix is compared; the system's own error text after it is left open.
  EXPECT_TRUE(outcome.starts_with("Error retrieving OpenLDAP connect parameters: I/O error: ")) << outcome;
}

TEST_F(ForeignServer, SslCertFileAddsTheCaItNamesToTheTrustedCertificates) {
  testbed::ProgramSetup setup = testbed::setup_for(scenario(), scenario().ldaps_url());
  // SSL_CERT_FILE is the variable by which OpenSSL finds its default certificate file. The
  // configured CA file stays as it was, so the accepted certificate must owe its trust to this
  // bundle.
  setup.environment = {{"SSL_CERT_FILE", foreign_ca_.cert.string()}};
  EXPECT_EQ(outcome_of(run_session_program(setup)), "session with base DN " + scenario().base_dn);
}

struct BundleCase {
  std::string name;
  std::string content;
};

TEST_F(ForeignServer, TheBundleTrustsItsCaWhereverItStandsAndWhateverShares) {
  const testbed::TempDir other_dir("session_test");
  const std::string foreign = testbed::read_file(foreign_ca_.cert);
  const std::string other = testbed::read_file(testbed::make_certificate_authority(other_dir.path(), "other").cert);
  // The same subject as the foreign CA, another key.
  const std::string namesake =
      testbed::read_file(testbed::make_certificate_authority(other_dir.path(), "foreign").cert);
  const std::string key = testbed::read_file(testbed::make_private_key(other_dir.path(), "loose"));
  // With the namesake first, a lookup by subject meets a CA whose key did not sign the server's
  // certificate, and the search must go on to the right one. The last case has a PEM block that is
  // no certificate.
  const std::vector<BundleCase> cases{
      {"after another CA", other + foreign},
      {"after a CA of the same name", namesake + foreign},
      {"before a CA of the same name", foreign + namesake},
      {"beside a private key", foreign + key},
  };
  for (const auto& example : cases) {
    testbed::ProgramSetup setup = testbed::setup_for(scenario(), scenario().ldaps_url());
    // The bundle is written under the same name in each round. Nothing carries over from the
    // previous round, as each run is a new process.
    setup.environment = {{"SSL_CERT_FILE", other_dir.write("bundle.pem", example.content).string()}};
    EXPECT_EQ(outcome_of(run_session_program(setup)), "session with base DN " + scenario().base_dn) << example.name;
  }
}

TEST_F(ForeignServer, ABundleWithoutItsCaLeavesTheServerRefused) {
  const testbed::TempDir other_dir("session_test");
  const auto other = testbed::make_certificate_authority(other_dir.path(), "other");
  testbed::ProgramSetup setup = testbed::setup_for(scenario(), scenario().ldaps_url());
  // The counterpart to the test above: this bundle also loads, but naming some CA is not enough,
  // it must be the server's issuer.
  setup.environment = {{"SSL_CERT_FILE", other.cert.string()}};
  EXPECT_EQ(outcome_of(run_session_program(setup)), refused_certificate("unable to get local issuer certificate"));
}

TEST_F(ForeignServer, ABundleOpenSslCannotLoadIsSkippedWithADebugRecord) {
  testbed::ProgramSetup setup = testbed::setup_for(scenario(), scenario().ldaps_url());
  // The CA's private key serves as the bundle: a file that exists and can be read but holds no
  // certificate.
  setup.environment = {{"SSL_CERT_FILE", (dir_->path() / "foreign.key").string()},
                       {"DIRECTORY_LOG", "directory::connection=debug"},
                       {"NO_COLOR", "1"}};
  const testbed::RunResult result = run_session_program(setup);
  // The record sits in both spans of the session, the settings shown unquoted in the inner one.
  const std::string record =
      " DEBUG open_directory_session:connect_with_settings{connect_parameters=ConnectSettings { ca_cert_path: \"" +
      scenario().ca_cert.string() + "\", client_cert_path: \"" + scenario().client_cert.string() +
      "\", client_key_path: \"" + scenario().client_key.string() + "\", url: \"" + scenario().ldaps_url() +
      "\" }}: directory::connection: load_verify_locations cert file error: error:05800088:x509 certificate "
      "routines::no certificate or crl found\n";
  // Looked for as a part of the output, because a timestamp precedes the record. NO_COLOR keeps
  // escape codes from breaking up the text.
  EXPECT_NE(result.out.find(record), std::string::npos) << result.describe();
  EXPECT_EQ(outcome_of(result),
            refused_certificate("unable to get local issuer certificate"));
}

// A FIFO would wait for a writer when opened for reading; it is a location that cannot be loaded.
TEST_F(ForeignServer, FifosNamedForTheSystemStoreAreSkippedWithADebugRecord) {
  const testbed::TempDir other_dir("session_test");
  const fs::path fifo = other_dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testbed::ProgramSetup setup = testbed::setup_for(scenario(), scenario().ldaps_url());
  // One FIFO stands for both the certificate file and the certificate directory. Each location is
  // rejected by its own check, so two different records are expected below.
  setup.environment = {{"SSL_CERT_FILE", fifo.string()},
                       {"SSL_CERT_DIR", fifo.string()},
                       {"DIRECTORY_LOG", "directory::connection=debug"},
                       {"NO_COLOR", "1"}};
  const testbed::RunResult result = run_session_program(setup);
  EXPECT_NE(result.out.find("directory::connection: load_verify_locations cert file error: failed to open file `" +
                            fifo.string() + "`: not a regular file\n"),
            std::string::npos)
      << result.describe();
  EXPECT_NE(result.out.find("directory::connection: load_verify_locations cert dir error: `" + fifo.string() +
                            "` is not a directory\n"),
            std::string::npos)
      << result.describe();
  EXPECT_EQ(outcome_of(result), refused_certificate("unable to get local issuer certificate"));
}

// The handshake looks for the server's CA under its hashed name, where a FIFO stands.
TEST_F(ForeignServer, AFifoInACertificateDirectoryIsNoCertificate) {
  const auto foreign = parse_first_certificate(testbed::read_file(foreign_ca_.cert));
  ASSERT_TRUE(foreign);
  const testbed::TempDir certs("session_test");
  // OpenSSL looks up a CA in a directory by its subject hash as eight lowercase hex digits plus a
  // counter from 0. A hash of 0x1a2b3c would give "001a2b3c.0".
  ASSERT_EQ(::mkfifo((certs.path() / fmt::format("{:08x}.0", X509_subject_name_hash(foreign->get()))).c_str(), 0600),
            0);
  testbed::ProgramSetup setup = testbed::setup_for(scenario(), scenario().ldaps_url());
  // The directory itself is valid, so it is not skipped up front as in the test above. The FIFO is
  // met only during the handshake, which must end in a refusal and not hang.
  setup.environment = {{"SSL_CERT_DIR", certs.path().string()}};
  EXPECT_EQ(outcome_of(run_session_program(setup)), refused_certificate("unable to get local issuer certificate"));
}

}  // namespace
}  // namespace directory
