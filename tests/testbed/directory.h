// A real directory server on loopback for end-to-end tests, OpenLDAP's slapd or 389 Directory
// Server: ldap and ldaps on free ports of 127.0.0.1, ldapi on a socket in its temporary directory,
// TLS with certificates of its own CA, SASL EXTERNAL mapped so that Who am I? answers
// uid=<name>,ou=people,<suffix> for a client certificate of cn=<name>,ou=people,<suffix>, and read
// access for everyone. Each scenario is a database of its own under its own suffix, with a client
// certificate for its reader.
//
//   const testbed::Scenario& s = testbed::Directory::shared().scenario("pair", R"(
//   dn: uid=jdoe,ou=people,{base}
//   objectClass: inetOrgPerson
//   ...)");
//   testbed::RunResult r = testbed::run_program(ROLLCALL_PROGRAM, testbed::setup_for(s, s.ldaps_url()));
//
// The server is stopped and its directory removed when the Directory is destroyed, at process exit
// for the shared one, and by a watchdog process when the test process dies without cleaning up.
//
// Where the kinds differ: slapd maps any certificate of cn=<name>,ou=people,<suffix> to
// uid=<name>,ou=people,<suffix>, whether that entry exists or not, and has no size or look-through
// limits here. 389 maps a certificate to the one entry below ou=people,<suffix> whose cn is <name>
// and refuses the bind when there is none, answers Who am I? with "dn: " and a blank, and keeps its
// default limits (2000 entries per search, 5000 entries looked through), which nsSizeLimit and
// nsLookThroughLimit of the bound entry raise.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "testbed/certificates.h"
#include "testbed/files.h"

namespace testbed {

namespace detail {
class DirectoryServer;
class Watchdog;
}  // namespace detail

enum class ServerKind {
  Slapd,  // OpenLDAP's slapd
  Ds389,  // 389 Directory Server
};

// "slapd" or "389ds", for test names and messages.
std::string_view name_of(ServerKind kind);
// For test names and failure messages.
inline void PrintTo(ServerKind kind, std::ostream* out) { *out << name_of(kind); }

// The sample data of the demo: people, organizations with system administrators, accounts and
// projects under this suffix (tests/testbed/sample.ldif).
inline constexpr std::string_view kSampleSuffix = "dc=example,dc=org";
// The person a local process of the test's own user is over ldapi, unless mapped otherwise.
inline constexpr std::string_view kSampleLdapiIdentity = "uid=alice,ou=people,dc=example,dc=org";

enum class Layout {
  // The fixture adds the suffix entry, ou=people,<base> and the person uid=reader,ou=people,<base>
  // (inetOrgPerson; cn, sn and displayName "Reader"); the LDIF adds the rest.
  WithReader,
  // The fixture adds nothing: the LDIF has every entry, the suffix entry included. An empty LDIF
  // gives a base above nothing at all.
  Bare,
};

struct ScenarioOptions {
  std::string suffix{};  // empty: "dc=<name>,dc=test"
  Layout layout = Layout::WithReader;
  bool operator==(const ScenarioOptions&) const = default;
};

class Directory;

struct Scenario {
  std::string name;
  std::string base_dn;
  // The test bed's CA: the trust anchor for the server's certificate (unless the Directory was
  // started with another issuer) and the issuer of the client certificates.
  std::filesystem::path ca_cert;
  // Subject cn=reader,ou=people,<base_dn>; its key.
  std::filesystem::path client_cert;
  std::filesystem::path client_key;
  const Directory* directory = nullptr;

  // uid=reader,ou=people,<base_dn>: who the client certificate is after SASL EXTERNAL.
  std::string reader_dn() const;
  std::string ldaps_url() const;            // ldaps://127.0.0.1:<port>
  std::string ldaps_localhost_url() const;  // ldaps://localhost:<port>
  std::string ldap_url() const;             // ldap://127.0.0.1:<port>
  std::string ldapi_url() const;            // ldapi://<percent-encoded socket path>
};

// A scenario loaded offline before the server starts (slapadd, or 389's ldif2db): the bulk path for
// large data.
struct PreloadedScenario {
  std::string name;
  std::string ldif;  // "{base}" stands for the suffix
  ScenarioOptions options{};
  // Off: entries the schema forbids go in as well, such as two values of a single-valued
  // attribute, which a real server never sends but a broken or differently configured one may.
  // slapd only.
  bool schema_checked = true;
};

struct Options {
  ServerKind kind = ServerKind::Slapd;
  // openssl notation; the server certificate's subject is CN=server.
  std::vector<std::string> server_subject_alt_names{"DNS:localhost", "IP:127.0.0.1"};
  // Signs the server certificate instead of the test bed's CA, which then does not verify it.
  std::optional<CertificateAuthority> server_issuer{};
  // The authorization DN of a local process of this user over ldapi.
  std::string ldapi_identity{kSampleLdapiIdentity};
  std::vector<PreloadedScenario> preloaded{};
};

class Directory {
 public:
  // The server of this kind for this test process, started on first use with otherwise default
  // options.
  static Directory& shared(ServerKind kind = ServerKind::Slapd);
  // A server of its own, for other certificates or preloaded data.
  static std::unique_ptr<Directory> start(Options options = {});

  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // Adds the scenario on first use: a database for its suffix, the entries of `ldif` ("{base}"
  // stands for the suffix) after those of the layout, loaded with ldapadd as the administrator,
  // and a client certificate for its reader. A later call with the same name returns the same
  // scenario, and throws if the LDIF or the options differ. Names are lower-case letters, digits
  // and "-".
  const Scenario& scenario(std::string_view name, std::string_view ldif,
                           const ScenarioOptions& options = {});
  // A scenario added or preloaded before.
  const Scenario& scenario(std::string_view name) const;
  // The sample data (Layout::Bare, suffix kSampleSuffix), added on first use.
  const Scenario& default_scenario();

  // Makes a local process of this user `authz_dn` over ldapi from the next bind on.
  void map_ldapi_peer_to(std::string_view authz_dn);
  // Applies the LDIF change records `changes` with ldapmodify as the administrator over ldapi.
  void modify(std::string_view changes);

  std::string ldaps_url() const;
  std::string ldaps_localhost_url() const;
  std::string ldap_url() const;
  std::string ldapi_url() const;
  int ldap_port() const;
  int ldaps_port() const;
  // slapd's process, for reading its CPU time.
  pid_t server_pid() const;
  const std::filesystem::path& ldapi_socket() const { return ldapi_socket_; }

  const CertificateAuthority& certificate_authority() const { return ca_; }
  const Credential& server_credential() const { return server_credential_; }

  ServerKind kind() const { return options_.kind; }

  // The server's log of operations, slapd's at the stats level or 389's access log: one line per
  // connection event and operation, a search as "conn=<n> op=<m> SRCH base=\"<dn>\" scope=<n> ...".
  const std::filesystem::path& log_path() const;
  std::string log_text() const;

 private:
  explicit Directory(Options options);
  Scenario make_scenario(std::string_view name, const ScenarioOptions& options) const;
  // The layout's entries and those of `ldif` with the suffix filled in.
  std::string scenario_entries(const Scenario& scenario, std::string_view ldif,
                               const ScenarioOptions& options) const;
  std::filesystem::path write_scenario_ldif(const Scenario& scenario, std::string_view content) const;
  void ldapi_as_admin(const char* tool, const std::filesystem::path& ldif) const;

  struct Record {
    Scenario scenario;
    std::string ldif;
    ScenarioOptions options;
  };

  Options options_;
  TempDir root_;
  std::unique_ptr<detail::Watchdog> watchdog_;
  std::filesystem::path ldapi_socket_;
  std::filesystem::path admin_password_file_;
  CertificateAuthority ca_;
  Credential server_credential_;
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Record>, std::less<>> scenarios_;
  std::unique_ptr<detail::DirectoryServer> server_;
};

}  // namespace testbed
