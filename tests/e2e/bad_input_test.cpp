// Both programs fed what they do not control at its worst: configuration files with huge lines,
// bytes that are not UTF-8 and NUL bytes, a home directory that is a file, broken and encrypted
// PEM files, FIFOs, devices, sockets and oversized files in place of any of these files, a DN of
// ten thousand RDNs, an attribute of 100,000 values, and a standard output that cannot be written.
// Each run ends as it soundly should, with its whole output checked and nothing on standard error
// (where the sanitizer builds report leaks).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "log_lines.h"
#include "project_ldif.h"
#include "testbed/fake_ldap_server.h"
#include "testbed/testbed.h"
#include "testbed/tools.h"

namespace {

namespace fs = std::filesystem;
using testbed::Directory;
using testbed::ProgramSetup;
using testbed::RunResult;
using testbed::Scenario;

struct Program {
  const char* name;
  const char* path;
  std::string connect_prefix;  // in front of a failure to open the session
  // The document for the scenario below.
  std::function<std::string(const Scenario&)> document;
};

void PrintTo(const Program* program, std::ostream* out) { *out << program->name; }

const Program kRollcall{"rollcall", ROLLCALL_PROGRAM, "", [](const Scenario& scenario) {
                          return R"([{"dn":")" + scenario.reader_dn() +
                                 R"(","display_name":"Reader","uid":"reader","emails":[],"organizations":[]}])"
                                 "\n";
                        }};
const Program kCrewlist{"crewlist", CREWLIST_PROGRAM, "Failed to connect to LDAP: ",
                        [](const Scenario&) { return std::string("[]\n"); }};

// The reader, and no project: both programs succeed with a short document.
const Scenario& scenario() {
  return Directory::shared().scenario("bad-input", e2e::projects_ldif());
}

RunResult run(const Program& program, ProgramSetup setup) {
  setup.environment.emplace_back("NO_COLOR", "1");
  setup.time_limit = std::chrono::seconds(30);
  return testbed::run_program(program.path, setup);
}

std::string ldaprc_for(const fs::path& ca, const fs::path& cert, const fs::path& key) {
  return "TLS_CACERT " + ca.string() + "\nTLS_CERT " + cert.string() + "\nTLS_KEY " + key.string() + "\n";
}

void expect_document(const RunResult& result, const std::string& document) {
  EXPECT_EQ(result.exit_code, 0) << result.describe();
  EXPECT_EQ(result.out, document);
  EXPECT_EQ(result.err, "");
}

// A failed run leaves only its ERROR record.
void expect_failure(const RunResult& result, const Program& program, const std::string& message) {
  EXPECT_EQ(result.exit_code, 1) << result.describe();
  EXPECT_EQ(e2e::without_timestamps(result.out), "<time> ERROR " + std::string(program.name) + ": " + message + "\n");
  EXPECT_EQ(result.err, "");
}

class BadInput : public testing::TestWithParam<const Program*> {
 protected:
  const Program& program() const { return *GetParam(); }
  ProgramSetup usual_setup() const { return testbed::setup_for(scenario(), scenario().ldaps_url()); }
  // The run with `setup` writes the scenario's document.
  void expect_usual_document(const ProgramSetup& setup) const {
    expect_document(run(program(), setup), program().document(scenario()));
  }
  // The run with `setup` fails to open the session, for the reason `message`.
  void expect_connect_failure(const ProgramSetup& setup, const std::string& message) const {
    expect_failure(run(program(), setup), program(), program().connect_prefix + message);
  }

  testbed::TempDir files_{"bad-input"};
};

const std::string kTenMegabytes(10 * 1024 * 1024, 'x');

TEST_P(BadInput, TenMegabyteLinesAreReadWhole) {
  // Lines that match no keyword are passed over, however long.
  ProgramSetup setup = usual_setup();
  *setup.ldaprc = "# " + kTenMegabytes + "\n" + *setup.ldaprc;
  *setup.ldap_conf = "#" + kTenMegabytes + "\r\n" + *setup.ldap_conf;
  expect_usual_document(setup);

  // A path that long is no file name.
  setup = usual_setup();
  *setup.ldaprc += "TLS_CERT " + kTenMegabytes + "\n";
  expect_connect_failure(setup, "I/O error: File name too long (os error 36)");

  // Nor a host name.
  setup = usual_setup();
  setup.ldap_conf = "URI ldap://" + kTenMegabytes + "\n";
  expect_connect_failure(setup,
                         "ldap client Ldap error: I/O error: failed to lookup address information: Name or service "
                         "not known");
}

TEST_P(BadInput, ConfigurationThatIsNotUtf8IsAnUnreadableFile) {
  ProgramSetup setup = usual_setup();
  *setup.ldaprc += "# caf\xe9\n";
  const RunResult personal = run(program(), setup);
  expect_failure(personal, program(),
                 program().connect_prefix + "Error retrieving OpenLDAP connect parameters: I/O error: failed to read "
                                            "from file `" + (personal.home / ".ldaprc").string() +
                     "`: stream did not contain valid UTF-8");

  setup = usual_setup();
  *setup.ldap_conf += "URI ldap://caf\xc3\n";
  expect_connect_failure(setup, "Error retrieving OpenLDAP connect parameters: I/O error: failed to read from file "
                                "`/etc/ldap/ldap.conf`: stream did not contain valid UTF-8");
}

TEST_P(BadInput, NulBytesAreOrdinaryCharactersOfTheirLines) {
  using namespace std::string_literals;
  const Scenario& s = scenario();

  // In lines that match no keyword, they change nothing.
  ProgramSetup setup = usual_setup();
  *setup.ldaprc = "#\0\0\0\n"s + *setup.ldaprc + "\0\n"s;
  *setup.ldap_conf = "\0URI ldap://ignored\n"s + *setup.ldap_conf;
  expect_usual_document(setup);

  // A path with a NUL in it names no file: not the file its first part names.
  setup = usual_setup();
  *setup.ldaprc += "TLS_CERT " + s.client_cert.string() + "\0.old\n"s;
  expect_connect_failure(setup, "I/O error: Invalid argument (os error 22)");

  // The URL parser drops control characters around a URL, and a NUL inside a host is a
  // forbidden character.
  setup = usual_setup();
  setup.ldap_conf = "URI " + s.ldaps_url() + "\0\n"s;
  expect_usual_document(setup);
  setup.ldap_conf = "URI ldaps://127.0.0\0.1:636\n"s;
  expect_connect_failure(setup, "ldap client Ldap error: url parse error: invalid domain character");
}

// Where the personal file would be is no directory: there is no such file, and the defaults in
// the working directory stand in, as they do for a missing file.
TEST_P(BadInput, AHomeDirectoryThatIsAFileHasNoPersonalFile) {
  const Scenario& s = scenario();
  const fs::path home_file = files_.write("home", "not a directory\n");
  ProgramSetup setup = usual_setup();
  setup.home = home_file.string();
  setup.prepare = [&s](const testbed::ProgramPaths& paths) { testbed::copy_credentials(s, paths.working_directory); };
  const RunResult result = run(program(), setup);
  EXPECT_EQ(result.exit_code, 0) << result.describe();
  EXPECT_EQ(e2e::without_timestamps(result.out),
            "<time> ERROR directory::connection: Building of ConnectSettings based on OpenLDAP config files failed: "
            "`ca_cert_path` must be initialized\n" +
                program().document(s));
  EXPECT_EQ(result.err, "");
}

struct BrokenPem {
  const char* name;
  // Which of the three files is replaced, and by what, given the good files.
  enum class Role { Certificate, Key, Ca } role;
  std::function<std::string(const Scenario&)> content;
  std::string message;  // the DirectoryConnectError's text
};

// The scenario's file in `role`.
const fs::path& pem_file(const Scenario& s, BrokenPem::Role role) {
  using Role = BrokenPem::Role;
  return role == Role::Certificate ? s.client_cert : role == Role::Key ? s.client_key : s.ca_cert;
}

// The ldaprc that names the scenario's CA, certificate and key, the one in `role` replaced by
// `replacement`.
std::string ldaprc_replacing(const Scenario& s, BrokenPem::Role role, const fs::path& replacement) {
  using Role = BrokenPem::Role;
  return ldaprc_for(role == Role::Ca ? replacement : s.ca_cert, role == Role::Certificate ? replacement : s.client_cert,
                    role == Role::Key ? replacement : s.client_key);
}

std::string first_half(const fs::path& path) {
  const std::string pem = testbed::read_file(path);
  return pem.substr(0, pem.size() / 2);
}

const std::vector<BrokenPem>& broken_pems() {
  using Role = BrokenPem::Role;
  const std::string no_certificate = "error:0480006C:PEM routines::no start line:Expecting: CERTIFICATE";
  const std::string bad_end_line = "error:04800066:PEM routines::bad end line";
  const std::string no_key =
      "error:1E08010C:DECODER routines::unsupported:No supported data to decode. Input type: PEM";
  static const std::vector<BrokenPem> all{
      {"empty certificate", Role::Certificate, [](const Scenario&) { return std::string(); },
       "openssl error: " + no_certificate},
      {"truncated certificate", Role::Certificate, [](const Scenario& s) { return first_half(s.client_cert); },
       "openssl error: " + bad_end_line},
      {"key for certificate", Role::Certificate, [](const Scenario& s) { return testbed::read_file(s.client_key); },
       "openssl error: " + no_certificate},
      {"empty key", Role::Key, [](const Scenario&) { return std::string(); }, "openssl error: " + no_key},
      {"truncated key", Role::Key, [](const Scenario& s) { return first_half(s.client_key); },
       "openssl error: " + no_key},
      {"certificate for key", Role::Key, [](const Scenario& s) { return testbed::read_file(s.client_cert); },
       "openssl error: " + no_key},
      {"empty CA", Role::Ca, [](const Scenario&) { return std::string(); }, "Native TLS error: " + no_certificate},
      {"truncated CA", Role::Ca, [](const Scenario& s) { return first_half(s.ca_cert); },
       "Native TLS error: " + bad_end_line},
      {"key for CA", Role::Ca, [](const Scenario& s) { return testbed::read_file(s.client_key); },
       "Native TLS error: " + no_certificate},
  };
  return all;
}

TEST_P(BadInput, BrokenPemFilesAreOpenSslFailures) {
  const Scenario& s = scenario();
  for (const BrokenPem& broken : broken_pems()) {
    SCOPED_TRACE(broken.name);
    ProgramSetup setup = usual_setup();
    setup.ldaprc = ldaprc_replacing(s, broken.role, files_.write(broken.name, broken.content(s)));
    expect_connect_failure(setup, broken.message);
  }
}

// Paths that name no file to read whole: opening a FIFO would wait for a writer, /dev/zero never
// ends, a socket cannot be opened, and a file beyond 64 MiB is no configuration or credential
// file. Each of the five files fails at once, named with the reason.
struct UnreadableFile {
  const char* name;
  const char* file_name;  // for the PEM files
  std::function<void(const fs::path&)> make;
  std::string description;  // after the path
};

const std::vector<UnreadableFile>& unreadable_files() {
  static const std::vector<UnreadableFile> all{
      {"a FIFO without a writer", "fifo", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; },
       "failed to open file `{}`: not a regular file"},
      {"a link to /dev/zero", "dev-zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
       "failed to open file `{}`: not a regular file"},
      {"a socket", "socket", [](const fs::path& path) { testbed::make_socket_file(path); },
       "failed to open file `{}`: not a regular file"},
      {"a sparse file one byte beyond 64 MiB", "huge",
       [](const fs::path& path) {
         testbed::write_file(path, "");
         fs::resize_file(path, 64 * 1024 * 1024 + 1);
       },
       "failed to read from file `{}`: File too large (os error 27)"},
  };
  return all;
}

std::string with_path(std::string description, const fs::path& path) {
  return description.replace(description.find("{}"), 2, path.string());
}

TEST_P(BadInput, FilesThatCannotBeReadWholeFailAtOnce) {
  const Scenario& s = scenario();
  const std::string settings_failure = "Error retrieving OpenLDAP connect parameters: I/O error: ";
  for (const UnreadableFile& unreadable : unreadable_files()) {
    SCOPED_TRACE(unreadable.name);
    {
      SCOPED_TRACE("~/.ldaprc");
      ProgramSetup setup = usual_setup();
      setup.prepare = [&unreadable](const testbed::ProgramPaths& paths) {
        fs::remove(paths.home / ".ldaprc");
        unreadable.make(paths.home / ".ldaprc");
      };
      const RunResult result = run(program(), setup);
      expect_failure(result, program(),
                     program().connect_prefix + settings_failure +
                         with_path(unreadable.description, result.home / ".ldaprc"));
    }
    {
      SCOPED_TRACE("ldap.conf");
      ProgramSetup setup = usual_setup();
      setup.prepare = [&unreadable](const testbed::ProgramPaths& paths) {
        fs::remove(paths.etc_ldap / "ldap.conf");
        unreadable.make(paths.etc_ldap / "ldap.conf");
      };
      expect_connect_failure(setup, settings_failure + with_path(unreadable.description, "/etc/ldap/ldap.conf"));
    }
    for (const auto role : {BrokenPem::Role::Ca, BrokenPem::Role::Certificate, BrokenPem::Role::Key}) {
      const fs::path replacement =
          files_ / (std::string(unreadable.file_name) + "-" + pem_file(s, role).filename().string());
      SCOPED_TRACE(replacement.filename().string());
      unreadable.make(replacement);
      ProgramSetup setup = usual_setup();
      setup.ldaprc = ldaprc_replacing(s, role, replacement);
      expect_connect_failure(setup, "I/O error: " + with_path(unreadable.description, replacement));
    }
  }
}

// Unattended, there is no terminal to ask for the pass phrase: the key cannot be read, and the
// run ends at once without a prompt on standard error, also when standard input is a pipe that
// stays open (where a prompt would wait for ever) and not /dev/null as from cron.
TEST_P(BadInput, AnEncryptedKeyWithoutATerminalIsAClearOpenSslFailure) {
  const Scenario& s = scenario();
  const fs::path encrypted = files_ / "encrypted.key";
  testbed::detail::run_tool({testbed::detail::kOpenssl, "pkcs8", "-topk8", "-v2", "aes-256-cbc", "-in",
                             s.client_key.string(), "-out", encrypted.string(), "-passout", "pass:secret"});
  for (const bool held_open : {false, true}) {
    SCOPED_TRACE(held_open ? "standard input held open" : "standard input from /dev/null");
    ProgramSetup setup = usual_setup();
    setup.ldaprc = ldaprc_for(s.ca_cert, s.client_cert, encrypted);
    setup.standard_input_held_open = held_open;
    const std::string no_pass_phrase =
        "error:0480006D:PEM routines::problems getting password:no terminal to ask for the pass phrase";
    expect_connect_failure(setup, "openssl error: " + no_pass_phrase +
                           ", error:07880109:common libcrypto routines::interrupted or cancelled"
                           ", error:07880109:common libcrypto routines::interrupted or cancelled"
                           ", error:1C80009F:Provider routines::unable to get passphrase, " +
                           no_pass_phrase +
                           ", error:07880109:common libcrypto routines::interrupted or cancelled"
                           ", error:04800068:PEM routines::bad password read");
  }
}

TEST_P(BadInput, AStandardOutputThatCannotBeWrittenIsAFatalStop) {
  struct Case {
    testbed::StandardOutput output;
    std::string reason;
  };
  for (const Case& unwritable : {Case{testbed::StandardOutput::Closed, "Bad file descriptor (os error 9)"},
                                 Case{testbed::StandardOutput::DevFull, "No space left on device (os error 28)"}}) {
    SCOPED_TRACE(unwritable.reason);
    ProgramSetup setup = usual_setup();
    setup.standard_output = unwritable.output;
    const RunResult result = run(program(), setup);
    EXPECT_EQ(result.exit_code, 101) << result.describe();
    // The report names where it was made in the source tree (the line moves with the code), not
    // where the build machine keeps that tree.
    EXPECT_TRUE(std::regex_search(result.err, std::regex(R"(^fatal stop at src/directory/frame/frame\.cpp:\d+:\d+: )")))
        << result.err;
    EXPECT_TRUE(result.err.ends_with(": Failed writing the document to standard output: " + unwritable.reason + "\n"))
        << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

// Ten thousand RDNs: more than a directory lets one create, so a scripted server hands it out.
// Parsing and writing it back is one pass each; the document carries it unchanged.
TEST(BadInputDn, ADnOfTenThousandRdnsIsReadAndWrittenWhole) {
  constexpr std::string_view base = "dc=fake,dc=test";
  std::string deep = "uid=deep";
  for (int level = 1; level < 10000 - 4 + 1; ++level) {
    deep += ",ou=l" + std::to_string(level);
  }
  deep += ",ou=people," + std::string(base);
  ASSERT_EQ(std::count(deep.begin(), deep.end(), '='), 10000);

  const auto answer = [](std::function<testbed::Bytes(std::int32_t)> reply) {
    return testbed::FakeTurn{std::move(reply), false, true};
  };
  const auto bind = answer([](std::int32_t id) { return testbed::bind_response(id, 0); });
  const auto who_am_i = answer([base](std::int32_t id) {
    return testbed::extended_response(id, 0, std::nullopt, "dn:uid=reader,ou=people," + std::string(base));
  });
  const auto person = [&deep](std::int32_t id) {
    return testbed::concatenated(
        {testbed::search_entry(id, deep, {{"displayName", {"Deep"}}, {"uid", {"deep"}}}), testbed::search_done(id, 0)});
  };
  const Scenario& s = scenario();
  const auto run_against = [&s](const Program& program, const testbed::FakeLdapServer& server) {
    return run(program, testbed::setup_for(s, server.url()));
  };

  const testbed::FakeLdapServer people({bind, who_am_i, answer(person)});
  expect_document(run_against(kRollcall, people),
                  R"([{"dn":")" + deep + R"(","display_name":"Deep","uid":"deep","emails":[],"organizations":[]}])" "\n");

  // crewlist meets it as a member of a project, and looks it up.
  const testbed::FakeLdapServer projects(
      {bind, who_am_i, answer([&deep, base](std::int32_t id) {
         return testbed::concatenated(
             {testbed::search_entry(id, "cn=Deep,ou=projects," + std::string(base), {{"cn", {"Deep"}}, {"member", {deep}}}),
              testbed::search_done(id, 0)});
       }),
       answer(person)});
  expect_document(run_against(kCrewlist, projects),
                  R"([{"display_name":"Deep","persons":[{"dn":")" + deep + R"(","display_name":"Deep","uid":"deep"}]}])" "\n");
}

// 100,000 values of one attribute, from slapd: all of them arrive, in order, in one document.
class BadInputValues : public testing::Test {
 protected:
  static constexpr int kValues = 100000;

  static void SetUpTestSuite() {
    std::string ldif = R"(
dn: uid=many,ou=people,{base}
objectClass: inetOrgPerson
uid: many
cn: many
sn: many
displayName: Many
)";
    for (int value = 0; value < kValues; ++value) {
      ldif += "mail: m" + std::to_string(value) + "@example.org\n";
    }
    ldif += "\n" + e2e::projects_ldif("dn: cn=Many,ou=projects,{base}\nobjectClass: project\ncn: Many\n");
    for (int value = 0; value < kValues; ++value) {
      ldif += "member: uid=a" + std::to_string(value) + ",ou=accounts,{base}\n";
    }
    directory_ = Directory::start({.preloaded = {{.name = "many-values", .ldif = ldif}}}).release();
  }
  static void TearDownTestSuite() { delete directory_; }

  static const Scenario& many() { return directory_->scenario("many-values"); }
  static Directory* directory_;
};
Directory* BadInputValues::directory_ = nullptr;

TEST_F(BadInputValues, RollcallListsEveryMailAddress) {
  std::string emails;
  for (int value = 0; value < kValues; ++value) {
    emails += (value == 0 ? "\"m" : ",\"m") + std::to_string(value) + "@example.org\"";
  }
  const Scenario& s = many();
  expect_document(run(kRollcall, testbed::setup_for(s, s.ldaps_url())),
                  R"([{"dn":"uid=many,ou=people,)" + s.base_dn + R"(","display_name":"Many","uid":"many","emails":[)" +
                      emails + R"(],"organizations":[]},{"dn":")" + s.reader_dn() +
                      R"(","display_name":"Reader","uid":"reader","emails":[],"organizations":[]}])" "\n");
}

// Accounts stand for nobody, so the project's 100,000 members cost no lookups, only their
// classification and the cache.
TEST_F(BadInputValues, CrewlistClassifiesEveryMember) {
  const Scenario& s = many();
  expect_document(run(kCrewlist, testbed::setup_for(s, s.ldaps_url())), R"([{"display_name":"Many","persons":[]}])" "\n");
}

INSTANTIATE_TEST_SUITE_P(Programs, BadInput, testing::Values(&kRollcall, &kCrewlist),
                         [](const testing::TestParamInfo<const Program*>& param) { return param.param->name; });

}  // namespace
