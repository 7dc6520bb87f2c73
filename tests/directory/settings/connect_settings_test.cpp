/*
 * Checks the settings builder, the texts of settings and errors, and the whole read from OpenLDAP
 * files. Results are flattened by outcome() into one string, so a single comparison covers success
 * and failure. The file tests lay out a home and two system files under a temporary folder, set
 * HOME, and then call read_settings_logged, which performs the read in a child process and returns
 * its log records and outcome. Files and HOME have to be in place before that call. Expected
 * strings use "{home}" and "{tmp}", filled in by with_paths.
 */
#include "directory/settings/connect_settings.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "directory/log/log.h"
#include "scoped_home.h"
#include "testbed/files.h"
#include "testbed/forked_child.h"

namespace directory {
namespace {

// The error is a variant, and the visit picks the display_text overload of whichever error it
// holds. The "error: " prefix keeps a failure from passing for rendered settings.
std::string outcome(const std::expected<ConnectSettings, ReadSettingsError>& read) {
  if (read) {
    return diagnostic_rendering(*read);
  }
  return std::visit([](const auto& error) { return "error: " + display_text(error); }, read.error());
}

std::string outcome(const std::expected<ConnectSettings, SettingsBuildError>& build) {
  return build ? diagnostic_rendering(*build) : "error: " + display_text(build.error());
}

// Expected texts come from the same diagnostic_rendering as the actual ones. A change of format
// therefore goes unnoticed wherever this helper is used, and only the literal in the next test
// pins it.
std::string settings_text(std::string_view ca, std::string_view cert, std::string_view key, std::string_view url) {
  return diagnostic_rendering(ConnectSettings{std::string{ca}, std::string{cert}, std::string{key}, std::string{url}});
}

TEST(ConnectSettings, DiagnosticRenderingQuotesAndEscapesEveryValue) {
  EXPECT_EQ(diagnostic_rendering(ConnectSettings{"ca \"x\".pem", "c:\\cert", "key\t", "ldaps://h"}),
            R"(ConnectSettings { ca_cert_path: "ca \"x\".pem", client_cert_path: "c:\\cert", )"
            R"(client_key_path: "key\t", url: "ldaps://h" })");
}

TEST(ConnectSettings, ErrorTexts) {
  EXPECT_EQ(display_text(SettingsBuildError{"url"}), "`url` must be initialized");
  EXPECT_EQ(display_text(OpenLdapSettingsError{"failed to open file `x`: Permission denied (os error 13)"}),
            "I/O error: failed to open file `x`: Permission denied (os error 13)");
}

// Absent means nullopt: four empty strings build successfully. With both client_cert_path and url
// absent, the error names client_cert_path, the earlier field.
TEST(ConnectSettingsBuilder, BuildNamesTheFirstAbsentFieldInDeclarationOrder) {
  struct Case {
    ConnectSettingsBuilder builder;
    std::string outcome;
  };
  const Case cases[] = {
      {{"ca", "cert", "key", "url"}, settings_text("ca", "cert", "key", "url")},
      {{"", "", "", ""}, settings_text("", "", "", "")},
      {{}, "error: `ca_cert_path` must be initialized"},
      {{std::nullopt, "cert", "key", "url"}, "error: `ca_cert_path` must be initialized"},
      {{"ca", std::nullopt, "key", std::nullopt}, "error: `client_cert_path` must be initialized"},
      {{"ca", "cert", std::nullopt, std::nullopt}, "error: `client_key_path` must be initialized"},
      {{"ca", "cert", "key", std::nullopt}, "error: `url` must be initialized"},
  };
  for (const auto& [builder, expected] : cases) {
    EXPECT_EQ(outcome(builder.build()), expected);
  }
}

// The url has no default, so it stays absent and a build after the defaults can still fail on it.
// An empty client_cert_path counts as given and is kept.
TEST(ConnectSettingsBuilder, DefaultsFillOnlyAbsentPaths) {
  ConnectSettingsBuilder empty;
  apply_default_settings(empty);
  EXPECT_EQ(empty.ca_cert_path, "ca.crt");
  EXPECT_EQ(empty.client_cert_path, "client.crt");
  EXPECT_EQ(empty.client_key_path, "client.key");
  EXPECT_EQ(empty.url, std::nullopt);

  ConnectSettingsBuilder partial{std::nullopt, "", "my.key", "ldap://h"};
  apply_default_settings(partial);
  EXPECT_EQ(outcome(partial.build()), settings_text("ca.crt", "", "my.key", "ldap://h"));
}

// Gives "a" and "b" for "a\nb\n", without an empty line at the end, and keeps a last line that has
// no line feed. The views point into the argument's text.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t line_feed; (line_feed = text.find('\n')) != std::string_view::npos; text.remove_prefix(line_feed + 1)) {
    lines.push_back(text.substr(0, line_feed));
  }
  if (!text.empty()) {
    lines.push_back(text);
  }
  return lines;
}

// The whole read, with the records it writes. Each run is a child process, because the logging
// facility is installed once per process; the lines are compared without their timestamps.
struct SettingsRun {
  // Log lines in the order written, each without its timestamp.
  std::vector<std::string> records;
  std::string outcome;
};

// The child's return value arrives as run.result and its log output as run.out. The debug filter
// lets the debug records through, and NO_COLOR keeps colour codes out of the compared text. With a
// user_id the child runs as that user.
SettingsRun read_settings_logged(const SystemConfigPaths& system_paths, std::optional<uid_t> user_id = {}) {
  const auto run = testbed::run_forked_for_text(
      [&] {
        if (!log::install()) {
          return std::string{"logging not installed"};
        }
        return outcome(read_connect_settings(system_paths));
      },
      {.environment = {{log::filter_variable, "debug"}, {"NO_COLOR", "1"}}, .user_id = user_id});
  SettingsRun result{{}, run.result};
  for (const std::string_view line : split_lines(run.out)) {
    // The timestamp ends at the first space. A line without any space is kept whole, so unexpected
    // output still shows up in the comparison.
    const auto after_timestamp = line.find(' ');
    result.records.emplace_back(line.substr(after_timestamp == std::string_view::npos ? 0 : after_timestamp + 1));
  }
  return result;
}

// Expected debug records carry the "read_openldap_settings: " prefix, while the error records
// built below do not.
std::string debug(std::string_view message) {
  return "DEBUG read_openldap_settings: directory::connection: " + std::string{message};
}
std::string error(std::string_view message) { return "ERROR directory::connection: " + std::string{message}; }
std::string first_build_failed(std::string_view field) {
  return error("Building of ConnectSettings based on OpenLDAP config files failed: `" + std::string{field} +
               "` must be initialized");
}
// The field is fixed here, unlike in the first message: once defaults have filled the three paths,
// url is the one field that can still be absent.
const std::string second_build_failed = error(
    "Building of ConnectSettings based on OpenLDAP config files and substituting default values for missing values "
    "failed: `url` must be initialized");

// Replaces each "{home}" and "{tmp}" by the paths of the test's files.
std::string with_paths(std::string text, const std::filesystem::path& home, const std::filesystem::path& tmp) {
  for (const auto& [placeholder, path] : {std::pair{"{home}", home.string()}, std::pair{"{tmp}", tmp.string()}}) {
    // The search starts from the front again after each replacement, so a path put in must not
    // itself contain the placeholder.
    for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;) {
      text.replace(at, std::string_view{placeholder}.size(), path);
    }
  }
  return text;
}

// A home directory and the two system files, all below one temporary directory.
class SettingsFiles : public testing::Test {
 protected:
  // These functions compute paths without creating anything. Each test decides which files exist.
  std::filesystem::path home() const { return files_.path() / "home"; }
  std::filesystem::path personal_file() const { return home() / ".ldaprc"; }
  // The order matters: the file at index 0 takes precedence over the one at index 1.
  SystemConfigPaths system_paths() const {
    return {files_.path() / "etc-ldap" / "ldap.conf", files_.path() / "etc-openldap" / "ldap.conf"};
  }
  // The qualification is needed because the member functions of the same name hide the one in the
  // namespace.
  std::string with_paths(std::string text) const { return directory::with_paths(std::move(text), home(), files_.path()); }
  std::vector<std::string> with_paths(const std::vector<std::string>& lines) const {
    std::vector<std::string> replaced;
    for (const auto& line : lines) {
      replaced.push_back(with_paths(line));
    }
    return replaced;
  }

  testbed::TempDir files_;
};

// Combines several cases: CRLF line ends, two spaces after a keyword, none after TLS_CERT, and
// TLS_KEY given twice. The second key wins, with its trailing spaces kept: "second.key  ". The URI
// line has no effect, since the URL is expected from the system file.
const std::string complete_personal_file =
    "# personal settings\r\n"
    "TLS_CACERT  /etc/ssl/ca.pem\r\n"
    "TLS_CERT/home/u/client.pem\r\n"
    "URI ldap://personal.example\r\n"
    "TLS_KEY first.key\r\n"
    "TLS_KEY second.key  \r\n";
// Both TLS_KEY lines are recorded, although the later one overrides the earlier. The ignored URI
// leaves no record.
const std::vector<std::string> complete_personal_records = {
    debug(R"(Using .ldaprc at "{home}/.ldaprc")"),
    debug("Extracted .ldaprc TLS_CACERT value /etc/ssl/ca.pem"),
    debug("Extracted .ldaprc TLS_CERT value /home/u/client.pem"),
    debug("Extracted .ldaprc TLS_KEY value first.key"),
    debug("Extracted .ldaprc TLS_KEY value second.key  "),
};

std::vector<std::string> concatenated(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Each row gives the three files, the expected records and the outcome. One system file at most is
// used: if the first exists but has no URI, the second is not tried, and the read ends with `url`
// absent. A failed first build is logged and followed by a second one with defaults, so a personal
// file giving just c.pem and k.pem still ends with "ca.crt" and succeeds.
TEST_F(SettingsFiles, ReadsThePersonalAndTheSystemFile) {
  // Missing and HomeIsAFile both count as no personal file, and the read goes on. A directory or a
  // socket at the path does count as one, so the read stops with an error before any system file
  // is used.
  enum class Personal { Missing, Directory, Socket, HomeIsAFile };
  struct Case {
    std::string name;
    std::variant<Personal, std::string> personal;  // the personal file's content, or what stands in its place
    std::optional<std::string> first_system;
    std::optional<std::string> second_system;
    std::vector<std::string> records;
    std::string outcome;
  };
  const std::string first_system_used = debug(R"(Using ldap.conf at "{tmp}/etc-ldap/ldap.conf")");
  const std::string second_system_used = debug(R"(Using ldap.conf at "{tmp}/etc-openldap/ldap.conf")");
  const std::string system_url = debug("Extracted ldap.conf URI value ldap://h");
  // In the rows that are not UTF-8, the bad byte spoils the whole file. "TLS_CERT c.pem" stands
  // before the line with \xE9, yet no extraction record is expected for it. In the system file,
  // \xC3 opens a two-byte sequence that the line feed cuts short.
  const Case cases[] = {
      {"complete, the first system file wins",
       complete_personal_file,
       "# system\nBASE dc=example,dc=org\nTLS_CACERT /system/ca.pem\nURI ldap://old\n"
       "URI ldaps://a.example ldaps://b.example\n",
       "URI ldap://second\n",
       concatenated(complete_personal_records,
                    {first_system_used, debug("Extracted ldap.conf URI value ldap://old"),
                     debug("Extracted ldap.conf URI value ldaps://a.example ldaps://b.example")}),
       settings_text("/etc/ssl/ca.pem", "/home/u/client.pem", "second.key  ", "ldaps://a.example ldaps://b.example")},
      {"personal file missing",
       Personal::Missing,
       "URI ldap://h",
       std::nullopt,
       {first_system_used, system_url, first_build_failed("ca_cert_path")},
       settings_text("ca.crt", "client.crt", "client.key", "ldap://h")},
      {"only TLS_CERT and TLS_KEY",
       "TLS_CERT c.pem\n#TLS_CACERT x\n TLS_CACERT y\ntls_cacert z\nTLS_KEY k.pem",
       "URI ldap://h\n",
       std::nullopt,
       {debug(R"(Using .ldaprc at "{home}/.ldaprc")"), debug("Extracted .ldaprc TLS_CERT value c.pem"),
        debug("Extracted .ldaprc TLS_KEY value k.pem"), first_system_used, system_url,
        first_build_failed("ca_cert_path")},
       settings_text("ca.crt", "c.pem", "k.pem", "ldap://h")},
      {"HOME is a regular file",
       Personal::HomeIsAFile,
       "URI ldap://h\n",
       std::nullopt,
       {first_system_used, system_url, first_build_failed("ca_cert_path")},
       settings_text("ca.crt", "client.crt", "client.key", "ldap://h")},
      {"first system file without URI, second with one",
       complete_personal_file,
       "BASE dc=example,dc=org\n",
       "URI ldap://second\n",
       concatenated(complete_personal_records,
                    {first_system_used, first_build_failed("url"), second_build_failed}),
       "error: `url` must be initialized"},
      {"only the second system file",
       complete_personal_file,
       std::nullopt,
       "URI ldap://second\n",
       concatenated(complete_personal_records,
                    {second_system_used, debug("Extracted ldap.conf URI value ldap://second")}),
       settings_text("/etc/ssl/ca.pem", "/home/u/client.pem", "second.key  ", "ldap://second")},
      {"no file at all",
       Personal::Missing,
       std::nullopt,
       std::nullopt,
       {first_build_failed("ca_cert_path"), second_build_failed},
       "error: `url` must be initialized"},
      {"personal file is a directory",
       Personal::Directory,
       "URI ldap://h\n",
       std::nullopt,
       {debug(R"(Using .ldaprc at "{home}/.ldaprc")")},
       "error: I/O error: failed to read from file `{home}/.ldaprc`: Is a directory (os error 21)"},
      {"personal file cannot be opened",
       Personal::Socket,
       "URI ldap://h\n",
       std::nullopt,
       {debug(R"(Using .ldaprc at "{home}/.ldaprc")")},
       "error: I/O error: failed to open file `{home}/.ldaprc`: not a regular file"},
      {"personal file not UTF-8",
       "TLS_CERT c.pem\nTLS_KEY caf\xE9.pem\n",
       "URI ldap://h\n",
       std::nullopt,
       {debug(R"(Using .ldaprc at "{home}/.ldaprc")")},
       "error: I/O error: failed to read from file `{home}/.ldaprc`: stream did not contain valid UTF-8"},
      {"system file not UTF-8",
       complete_personal_file,
       "URI ldap://h\xC3\n",
       std::nullopt,
       concatenated(complete_personal_records, {first_system_used}),
       "error: I/O error: failed to read from file `{tmp}/etc-ldap/ldap.conf`: stream did not contain valid UTF-8"},
  };

  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // The rows share one temporary folder, so whatever the previous row left has to go first. The
    // home may be a file or a directory by now, and remove_all handles both as well as a path that
    // does not exist.
    std::filesystem::remove_all(home());
    for (const auto& path : system_paths()) {
      std::filesystem::remove_all(path.parent_path());
    }
    if (const auto* content = std::get_if<std::string>(&test_case.personal)) {
      files_.write(personal_file(), *content);
    } else if (std::get<Personal>(test_case.personal) == Personal::HomeIsAFile) {
      // Here the home path itself becomes a regular file, so it must not be created as a
      // directory.
      files_.write(home(), "not a directory\n");
    } else {
      std::filesystem::create_directories(home());
      if (std::get<Personal>(test_case.personal) == Personal::Directory) {
        std::filesystem::create_directory(personal_file());
      } else if (std::get<Personal>(test_case.personal) == Personal::Socket) {
        testbed::make_socket_file(personal_file());
      }
    }
    for (const auto& [path, content] : {std::pair{system_paths()[0], test_case.first_system},
                                        std::pair{system_paths()[1], test_case.second_system}}) {
      // Without content neither the file nor its folder is created for this row, which makes that
      // system file absent.
      if (content) {
        files_.write(path, *content);
      }
    }

    // The child takes over the environment at the fork, so HOME has to be set by then.
    const ScopedHome scoped_home{home().string()};
    const auto run = read_settings_logged(system_paths());
    EXPECT_EQ(run.records, with_paths(test_case.records));
    EXPECT_EQ(run.outcome, with_paths(test_case.outcome));
  }
}

TEST_F(SettingsFiles, APersonalFileWithoutReadPermissionStopsTheRead) {
  files_.write(personal_file(), complete_personal_file);
  files_.write(system_paths()[0], "URI ldap://h\n");
  namespace fs = std::filesystem;
  // Other users need execute permission to pass through the folder. Without it the child running
  // as nobody would be stopped there and not at the personal file.
  fs::permissions(files_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(personal_file(), fs::perms::none);

  const ScopedHome scoped_home{home().string()};
  // Permission bits do not stop root, so under root the child becomes nobody. Any other user is
  // refused as the file's owner, since the mode grants nothing to anyone.
  const auto run = read_settings_logged(system_paths(), geteuid() == 0 ? std::optional{testbed::nobody_user_id} : std::nullopt);
  // The "Using" record is still expected: the file is found before opening it fails. The system
  // file, though readable, is not reached.
  EXPECT_EQ(run.records, with_paths(std::vector{debug(R"(Using .ldaprc at "{home}/.ldaprc")")}));
  EXPECT_EQ(run.outcome, with_paths("error: I/O error: failed to open file `{home}/.ldaprc`: Permission denied (os error 13)"));
}

TEST_F(SettingsFiles, WithoutAHomeDirectoryNoFileIsRead) {
  constexpr uid_t unknown_user_id = 3999999;
  if (geteuid() != 0) {
    GTEST_SKIP() << "a user without a password database entry needs root to become";
  }
  // The test would prove nothing if this id had an entry, because a home could then be found
  // through it.
  ASSERT_EQ(getpwuid(unknown_user_id), nullptr);
  files_.write(system_paths()[0], "URI ldap://h\n");
  namespace fs = std::filesystem;
  // Makes the system file reachable for the unknown user, so that a lack of permission cannot be
  // what keeps it from being read.
  fs::permissions(files_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);

  const ScopedHome scoped_home{std::nullopt};
  const auto run = read_settings_logged(system_paths(), unknown_user_id);
  EXPECT_EQ(run.records, (std::vector{first_build_failed("ca_cert_path"), second_build_failed}));
  EXPECT_EQ(run.outcome, "error: `url` must be initialized");
}

// An empty HOME is treated like an unset one, not as an empty path. The child keeps the current
// user, whose database entry supplies the home.
TEST_F(SettingsFiles, AnEmptyHomeMeansThePasswordDatabaseHome) {
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  // The entry lives in storage that later getpwuid calls may overwrite, so the path is copied at
  // once.
  const std::filesystem::path database_home = entry->pw_dir;
  if (std::filesystem::exists(database_home / ".ldaprc")) {
    GTEST_SKIP() << "the user's own personal file would be read";
  }
  files_.write(system_paths()[0], "URI ldap://h\n");

  // A missing home would skip the system file too, so its records show that a home was found.
  const ScopedHome scoped_home{""};
  const auto run = read_settings_logged(system_paths());
  // No personal file is expected in use, so ca_cert_path is the first absent field. The defaults
  // then supply all three paths.
  EXPECT_EQ(run.records, with_paths(std::vector{debug(R"(Using ldap.conf at "{tmp}/etc-ldap/ldap.conf")"),
                                                debug("Extracted ldap.conf URI value ldap://h"),
                                                first_build_failed("ca_cert_path")}));
  EXPECT_EQ(run.outcome, settings_text("ca.crt", "client.crt", "client.key", "ldap://h"));
}

}  // namespace
}  // namespace directory
