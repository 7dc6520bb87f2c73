// The test bed itself: a real slapd that answers Who am I? as the programs expect, scenarios with
// bases of their own, certificates for TLS failures, cleanup after a crash, and the sealed runner.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "e2e/person_ldif.h"
#include "testbed/forked_child.h"
#include "testbed/testbed.h"

namespace {

using testbed::Directory;
using testbed::ProgramSetup;
using testbed::RunResult;
using testbed::Scenario;

constexpr const char* kWhoami = "/usr/bin/ldapwhoami";
constexpr const char* kSearch = "/usr/bin/ldapsearch";
constexpr const char* kShell = "/bin/sh";

// ldapwhoami with SASL EXTERNAL and the given TLS files. The runner's private /etc/ldap and home
// keep the machine's ldap.conf out; LDAPNOINIT is not used because it also disables the LDAPTLS_
// variables.
RunResult whoami(const std::string& url, const std::filesystem::path& ca,
                 const std::filesystem::path& cert, const std::filesystem::path& key) {
  ProgramSetup setup;
  // -Q silences SASL's own messages, so the output is the identity line that the tests compare
  // whole.
  setup.arguments = {"-Q", "-Y", "EXTERNAL", "-H", url};
  setup.environment = {{"LDAPTLS_CACERT", ca.string()},
                       {"LDAPTLS_CERT", cert.string()},
                       {"LDAPTLS_KEY", key.string()}};
  return testbed::run_program(kWhoami, setup);
}

RunResult whoami(const Scenario& scenario, const std::string& url) {
  return whoami(url, scenario.ca_cert, scenario.client_cert, scenario.client_key);
}

RunResult ldapsearch(const std::string& url, const std::string& base, const std::string& scope,
                 const std::string& filter = "(objectClass=*)") {
  ProgramSetup setup;
  // -x binds without SASL and -LLL drops comments and the version line. No attribute is called
  // "dn", so asking for it leaves nothing but the DN of each entry in the listing.
  setup.arguments = {"-x", "-LLL", "-H", url, "-b", base, "-s", scope, filter, "dn"};
  return testbed::run_program(kSearch, setup);
}

// Whether a TLS client that trusts `ca` accepts the server's certificate for `host`.
bool certificate_verifies(const Directory& directory, const std::string& host,
                          const std::filesystem::path& ca) {
  ProgramSetup setup;
  setup.arguments = {"s_client", "-connect", "127.0.0.1:" + std::to_string(directory.ldaps_port()),
                     "-CAfile", ca.string(), "-verify_hostname", host, "-verify_return_error",
                     "-brief"};
  return testbed::run_program("/usr/bin/openssl", setup).exit_code == 0;
}

// The DNs of an ldapsearch -LLL listing, sorted: slapd gives no order.
std::vector<std::string> dns_of(const std::string& listing) {
  std::vector<std::string> dns;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // "dn: uid=jdoe,ou=people" gives "uid=jdoe,ou=people". Lines are read singly, so a DN has to
    // fit on one LDIF line and be plain text; a base64 one follows "dn:: " and is passed over.
    if (line.starts_with("dn: ")) {
      dns.push_back(line.substr(4));
    }
  }
  std::sort(dns.begin(), dns.end());
  return dns;
}

RunResult shell(const std::string& script, ProgramSetup setup = {}) {
  setup.arguments = {"-c", script};
  return testbed::run_program(kShell, setup);
}

// The LDIF names jdoe alone; the second person is the reader that the scenario adds. {base} stands
// for the scenario's base DN, so the entry in "first" is uid=jdoe,ou=people,dc=first,dc=test.
const std::string kTwoPeople = e2e::person_ldif("uid=jdoe,ou=people,{base}", "jdoe", "Jane Doe");

TEST(Testbed, WhoAmIOverLdapsAnswersTheReaderOfTheScenario) {
  const Scenario& scenario = Directory::shared().scenario("whoami", kTwoPeople);
  EXPECT_EQ(scenario.base_dn, "dc=whoami,dc=test");
  const RunResult result = whoami(scenario, scenario.ldaps_url());
  EXPECT_EQ(result.exit_code, 0) << result.describe();
  EXPECT_EQ(result.out, "dn:uid=reader,ou=people,dc=whoami,dc=test\n");
  EXPECT_EQ(scenario.reader_dn(), "uid=reader,ou=people,dc=whoami,dc=test");
  EXPECT_EQ(scenario.ldaps_localhost_url(),
            "ldaps://localhost:" + std::to_string(Directory::shared().ldaps_port()));
  EXPECT_TRUE(certificate_verifies(Directory::shared(), "localhost", scenario.ca_cert));
}

TEST(Testbed, EachScenarioHasItsOwnBaseAndIdentity) {
  Directory& directory = Directory::shared();
  const Scenario& first = directory.scenario("first", kTwoPeople);
  const Scenario& second = directory.scenario("second", "", {.suffix = "o=second,dc=test"});
  // Asking again with the same name and data returns the same object, also after another scenario
  // has been created in between; the same name with other data is refused.
  EXPECT_EQ(&directory.scenario("first", kTwoPeople), &first);
  EXPECT_THROW(directory.scenario("first", ""), testbed::Failure);
  EXPECT_EQ(whoami(second, second.ldaps_url()).out, "dn:uid=reader,ou=people,o=second,dc=test\n");

  const RunResult people = ldapsearch(first.ldap_url(), "ou=people," + first.base_dn, "one");
  EXPECT_EQ(people.exit_code, 0) << people.describe();
  EXPECT_EQ(dns_of(people.out), (std::vector<std::string>{"uid=jdoe,ou=people,dc=first,dc=test",
                                                         "uid=reader,ou=people,dc=first,dc=test"}));
  // The search shows in slapd's log, where tests count the requests a program sends.
  EXPECT_NE(directory.log_text().find("SRCH base=\"ou=people,dc=first,dc=test\""), std::string::npos);
}

TEST(Testbed, BareScenarioWithoutDataIsABaseAboveNothing) {
  const Scenario& empty = Directory::shared().scenario("nothing", "", {.layout = testbed::Layout::Bare});
  // The identity is derived from the certificate's subject and needs no entry, so whoami succeeds
  // although the base does not exist.
  EXPECT_EQ(whoami(empty, empty.ldaps_url()).out, "dn:uid=reader,ou=people,dc=nothing,dc=test\n");
  const RunResult base = ldapsearch(empty.ldap_url(), empty.base_dn, "base");
  EXPECT_EQ(base.exit_code, 32) << base.describe();  // noSuchObject
}

TEST(Testbed, ClientCertificateOutsideOuPeopleIsItsOwnIdentity) {
  const Scenario& scenario = Directory::shared().scenario("services", "");
  const testbed::TempDir dir;
  const testbed::Credential service = testbed::make_client_credential(
      dir.path(), Directory::shared().certificate_authority(), "svc",
      "cn=svc,ou=services,dc=services,dc=test");
  const RunResult result = whoami(scenario.ldaps_url(), scenario.ca_cert, service.cert, service.key);
  EXPECT_EQ(result.out, "dn:cn=svc,ou=services,dc=services,dc=test\n") << result.describe();
}

TEST(Testbed, LdapiPeerIsTheMappedPerson) {
  Directory& directory = Directory::shared();
  const Scenario& sample = directory.default_scenario();
  EXPECT_EQ(sample.base_dn, testbed::kSampleSuffix);
  EXPECT_EQ(whoami(sample, sample.ldapi_url()).out,
            "dn:" + std::string(testbed::kSampleLdapiIdentity) + "\n");

  const Scenario& other = directory.scenario("local", "");
  // The mapping is set on the whole directory and not on a scenario, so the sample's identity is
  // checked before this call changes it.
  directory.map_ldapi_peer_to(other.reader_dn());
  EXPECT_EQ(whoami(other, other.ldapi_url()).out, "dn:uid=reader,ou=people,dc=local,dc=test\n");
}

TEST(Testbed, SampleDataHoldsPeopleOrganizationsAndProjects) {
  const Scenario& sample = Directory::shared().default_scenario();
  const RunResult people =
      ldapsearch(sample.ldap_url(), "ou=people," + sample.base_dn, "one", "(objectClass=person)");
  EXPECT_EQ(people.exit_code, 0) << people.describe();
  EXPECT_NE(people.out.find("dn: uid=erin,ou=people,dc=example,dc=org"), std::string::npos);
  const RunResult projects = ldapsearch(sample.ldap_url(), "ou=projects," + sample.base_dn, "one",
                                    "(client=o=Acme,ou=organizations,dc=example,dc=org)");
  // The blank line that ends an LDIF record is part of the text; comparing the whole output also
  // shows that no second project matches.
  EXPECT_EQ(projects.out, "dn: cn=Apollo,ou=projects,dc=example,dc=org\n\n") << projects.describe();
}

TEST(Testbed, SecondDirectoryServesAChosenServerCertificate) {
  const testbed::TempDir dir;
  const testbed::CertificateAuthority other = testbed::make_certificate_authority(dir.path(), "other-ca");
  const auto foreign = Directory::start({.server_issuer = other});
  const Scenario& scenario = foreign->scenario("foreign", "");
  // The scenario's CA did not issue this certificate, so the handshake fails; the next call
  // changes the trusted CA alone and succeeds, which pins the failure on the issuer.
  EXPECT_NE(whoami(scenario, scenario.ldaps_url()).exit_code, 0);
  EXPECT_EQ(whoami(scenario.ldaps_url(), other.cert, scenario.client_cert, scenario.client_key).out,
            "dn:uid=reader,ou=people,dc=foreign,dc=test\n");

  const auto misnamed = Directory::start({.server_subject_alt_names = {"DNS:elsewhere.test"}});
  const Scenario& named = misnamed->scenario("named", "");
  // The same CA verifies one name and refuses the other, so the refusal below is due to the name
  // and not to the issuer.
  EXPECT_TRUE(certificate_verifies(*misnamed, "elsewhere.test", named.ca_cert));
  EXPECT_FALSE(certificate_verifies(*misnamed, "localhost", named.ca_cert));
  EXPECT_NE(whoami(named, named.ldaps_url()).exit_code, 0);
  EXPECT_EQ(whoami(named, named.ldapi_url()).exit_code, 0);  // no TLS, no name check
}

TEST(Testbed, PreloadedScenarioIsServedFromTheStart) {
  const auto directory = Directory::start(
      {.preloaded = {{.name = "bulk", .ldif = kTwoPeople}}});
  const Scenario& bulk = directory->scenario("bulk");
  const RunResult people = ldapsearch(bulk.ldap_url(), "ou=people," + bulk.base_dn, "one");
  EXPECT_EQ(dns_of(people.out), (std::vector<std::string>{"uid=jdoe,ou=people,dc=bulk,dc=test",
                                                         "uid=reader,ou=people,dc=bulk,dc=test"}))
      << people.describe();
}

bool running(pid_t pid) {
  // The line reads like "4321 (slapd) S ...", so the third field is the state, provided the
  // program name has no space. A zombie counts as ended, and a process without a stat file makes
  // the read fail and gives false.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, name, state;
  return stat >> pid_text >> name >> state && state != "Z";
}

// Waits on a descriptor that becomes readable with the awaited event; false after `bound`.
bool readable_within(int fd, std::chrono::milliseconds bound) {
  pollfd watched{fd, POLLIN, 0};
  // A fixed deadline keeps interrupted waits from adding up: after a signal the loop waits for
  // what is left and not for the full bound.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // Rounding up turns the last 0.4 ms into 1, where cutting off would give 0 and end the wait
    // early. Below zero the value is clamped, because poll takes a negative timeout as endless.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready >= 0 || errno != EINTR) {
      return ready > 0;
    }
  }
}

// True once the process, not a child of ours, has ended; a pid file descriptor says so.
bool ends_within(pid_t pid, std::chrono::milliseconds bound) {
  // pidfd_open is not limited to children as waitpid is, and the descriptor becomes readable when
  // the process ends.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    return errno == ESRCH;  // ended and reaped already
  }
  // After a timeout the state is read once more, so a process that has become a zombie or
  // disappeared by then still counts as ended.
  const bool ended = readable_within(pidfd, bound) || !running(pid);
  close(pidfd);
  return ended;
}

// True once the directory is gone: the watch reports its removal, or finds it gone already.
bool removed_within(const std::filesystem::path& dir, std::chrono::milliseconds bound) {
  const int inotify = inotify_init1(IN_CLOEXEC);
  if (inotify < 0) {
    ADD_FAILURE() << "inotify_init1 failed, errno " << errno;
    return false;
  }
  // The watch comes before the look at the path, so a removal in between is not missed. ENOENT
  // means the directory was gone before the watch could be set.
  bool removed = inotify_add_watch(inotify, dir.c_str(), IN_DELETE_SELF) < 0 && errno == ENOENT;
  // Any event counts, IN_IGNORED included; what the directory is then decides.
  removed = removed || readable_within(inotify, bound) || !std::filesystem::exists(dir);
  close(inotify);
  return removed && !std::filesystem::exists(dir);
}

TEST(Testbed, ServerDiesWithATestProcessThatCrashes) {
  const testbed::ForkedOutcome crashed = testbed::run_forked([] {
    const auto directory = Directory::start();
    // The child tells the parent where the server keeps its files and its process ID, as in
    // "/tmp/x 4321". The parent splits them at white space, so the path must have none.
    const std::string line = directory->log_path().parent_path().string() + " " +
                             testbed::read_file(directory->log_path().parent_path() / "slapd.pid");
    std::fwrite(line.data(), 1, line.size(), stdout);
    // abort() does not have to flush stdio buffers, so the line could be lost without this.
    std::fflush(stdout);
    // With the default action the process ends by SIGABRT itself, even if the test process had
    // installed a handler that the child inherited.
    std::signal(SIGABRT, SIG_DFL);
    // abort() runs no destructors, so `directory` does not get to stop its server here; the checks
    // below expect it to end all the same.
    std::abort();
    return 0;
  });
  ASSERT_EQ(crashed.signal, SIGABRT) << crashed.err;
  std::istringstream fields(crashed.out);
  std::string dir;
  pid_t slapd = 0;
  ASSERT_TRUE(fields >> dir >> slapd) << crashed.out;

  EXPECT_TRUE(ends_within(slapd, std::chrono::seconds(10)));
  EXPECT_TRUE(removed_within(dir, std::chrono::seconds(10)));
}

TEST(Testbed, ForkedChildPastItsTimeLimitIsKilled) {
  testbed::ForkedOutcome outcome;
  // run_forked reports the overrun as a test failure of its own; the macro takes it in, so that
  // the expected failure does not fail this test.
  EXPECT_NONFATAL_FAILURE(outcome = testbed::run_forked(
                              [] {
                                pause();
                                return 0;
                              },
                              {.time_limit = std::chrono::milliseconds(200)}),
                          "did not end within 200 ms");
  EXPECT_EQ(outcome.signal, SIGKILL);
}

TEST(Testbed, RunnerShowsTheChosenLdapConfAndLeavesTheMachinesAlone) {
  const std::string machine = testbed::read_file("/etc/ldap/ldap.conf");
  ProgramSetup setup;
  setup.ldap_conf = "URI ldaps://chosen.test\n";
  setup.arguments = {"/etc/ldap/ldap.conf"};
  const RunResult chosen = testbed::run_program("/bin/cat", setup);
  EXPECT_EQ(chosen.exit_code, 0) << chosen.describe();
  EXPECT_EQ(chosen.out, "URI ldaps://chosen.test\n");
  EXPECT_EQ(testbed::read_file("/etc/ldap/ldap.conf"), machine);

  // ls -A prints nothing for an empty directory, so the single line expected stands for both
  // checks: /etc/ldap is empty and /etc/openldap is absent.
  const RunResult none = shell("ls -A /etc/ldap; test -e /etc/openldap || echo no openldap");
  EXPECT_EQ(none.out, "no openldap\n") << none.describe();

  ProgramSetup second_choice;
  second_choice.openldap_conf = "URI ldap://second.test\n";
  EXPECT_EQ(shell("cat /etc/openldap/ldap.conf", second_choice).out, "URI ldap://second.test\n");

  // A directory where the file should be, for a configuration that exists but cannot be read.
  ProgramSetup unreadable;
  unreadable.prepare = [](const testbed::ProgramPaths& paths) {
    std::filesystem::create_directory(paths.etc_openldap / "ldap.conf");
  };
  EXPECT_EQ(shell("test -d /etc/openldap/ldap.conf && echo directory", unreadable).out, "directory\n");

  // The rest of /etc is the machine's, read-only.
  const RunResult rest =
      shell("test -s /etc/passwd && test -d /etc/ssl && ! touch /etc/passwd 2>/dev/null && echo ok");
  EXPECT_EQ(rest.out, "ok\n") << rest.describe();
}

TEST(Testbed, RunnerGivesAPrivateHomeAndACleanEnvironment) {
  ProgramSetup setup;
  setup.ldaprc = "TLS_CERT client.pem\n";
  setup.environment = {{"NO_COLOR", "1"}};
  // The whole environment is printed and compared, so a variable that leaks in from the test
  // process fails the test.
  const RunResult result = shell("cat \"$HOME/.ldaprc\"; env | sort; pwd", setup);
  EXPECT_EQ(result.exit_code, 0) << result.describe();
  EXPECT_EQ(result.out, "TLS_CERT client.pem\n"
                        "HOME=" + result.home.string() + "\n"
                        "NO_COLOR=1\n"
                        "PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin\n"
                        "PWD=" + result.working_directory.string() + "\n" +
                        result.working_directory.string() + "\n");

  // Without HOME the password database's home is looked at: it shows the private home too.
  setup.home = testbed::NoHome{};
  // ${HOME+set} is empty only when HOME is unset, not when it is an empty string. The sixth field
  // of the entry for user ID 0 is the home directory.
  const RunResult no_home =
      shell("test -z \"${HOME+set}\" && cat \"$(getent passwd 0 | cut -d: -f6)/.ldaprc\"", setup);
  EXPECT_EQ(no_home.out, "TLS_CERT client.pem\n") << no_home.describe();

  setup.home = std::string();
  EXPECT_EQ(shell("echo \"[$HOME]\"", setup).out, "[]\n");
}

// A session of its own has no controlling terminal, whatever the test runs in.
TEST(Testbed, RunnerStartsTheProgramInASessionOfItsOwn) {
  // Field 6 of the stat line is the session ID, after five fields that are thrown away. It equals
  // the shell's own process ID when the shell leads its session.
  const RunResult result = shell("read -r _ _ _ _ _ session _ < /proc/$$/stat; test \"$session\" = $$ && echo own", {});
  EXPECT_EQ(result.out, "own\n") << result.describe();
}

TEST(Testbed, RunnerPreparesFilesAndConnectsStandardOutput) {
  const testbed::TempDir work;
  ProgramSetup setup;
  setup.working_directory = work.path();
  setup.prepare = [](const testbed::ProgramPaths& paths) {
    testbed::write_file(paths.working_directory / "ca.crt", "pem");
  };
  EXPECT_EQ(shell("cat ca.crt", setup).out, "pem");

  for (const testbed::StandardOutput output :
       {testbed::StandardOutput::Closed, testbed::StandardOutput::DevFull}) {
    ProgramSetup broken;
    broken.standard_output = output;
    const RunResult result = shell("echo written", broken);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.exit_code, 0) << result.describe();
    EXPECT_NE(result.err, "");
  }
}

TEST(Testbed, RunnerKillsAProgramThatOutlivesItsTimeLimit) {
  ProgramSetup setup;
  // The sleep of 600 s lies far beyond the limit of 1 s, so the run can end in time only by being
  // killed.
  setup.arguments = {"600"};
  setup.time_limit = std::chrono::seconds(1);
  RunResult result;
  EXPECT_NONFATAL_FAILURE(result = testbed::run_program("/bin/sleep", setup), "was killed");
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.signal, SIGKILL);
}

TEST(Testbed, SetupForAScenarioIsWhatOpenLdapClientsRead) {
  // ldapwhoami takes the URI from /etc/ldap/ldap.conf and the TLS files from ~/.ldaprc, as the
  // programs under test do.
  const Scenario& scenario = Directory::shared().scenario("setup", "");
  ProgramSetup setup = testbed::setup_for(scenario, scenario.ldaps_url());
  // No -H and no LDAPTLS_ variables are given, so the answer depends on the configuration files
  // that setup_for supplies.
  setup.arguments = {"-Q", "-Y", "EXTERNAL"};
  const RunResult result = testbed::run_program(kWhoami, setup);
  EXPECT_EQ(result.out, "dn:uid=reader,ou=people,dc=setup,dc=test\n") << result.describe();
}

TEST(Testbed, CopiedCredentialsHaveTheDefaultFileNames) {
  const Scenario& scenario = Directory::shared().scenario("defaults", "");
  const testbed::TempDir work;
  testbed::copy_credentials(scenario, work.path());
  ProgramSetup setup;
  setup.working_directory = work.path();
  setup.arguments = {"-Q", "-Y", "EXTERNAL", "-H", scenario.ldaps_url()};
  // The names are relative to the working directory, so the bind works only if the copies are
  // called ca.crt, client.crt and client.key.
  setup.environment = {{"LDAPTLS_CACERT", "ca.crt"}, {"LDAPTLS_CERT", "client.crt"},
                       {"LDAPTLS_KEY", "client.key"}};
  const RunResult result = testbed::run_program(kWhoami, setup);
  EXPECT_EQ(result.out, "dn:uid=reader,ou=people,dc=defaults,dc=test\n") << result.describe();
}

}  // namespace
