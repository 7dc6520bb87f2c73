// Runs a program under test the way a user would, but sealed off: a clean environment, a private
// home directory with the chosen ~/.ldaprc, a private /etc/ldap (and /etc/openldap) with the chosen
// ldap.conf in a mount namespace of its own, standard input from /dev/null, a session of its own
// without a controlling terminal, and a time limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "testbed/child_process.h"

namespace testbed {

struct Scenario;

// HOME is the private home directory, which also stands in for root's home in the password
// database (the program runs as root in its namespace).
struct PrivateHome {};
// HOME is not set at all.
struct NoHome {};

// Where the run's files are, as the test sees them, for a `prepare` hook.
struct ProgramPaths {
  std::filesystem::path home;               // the private home
  std::filesystem::path etc_ldap;           // shown as /etc/ldap
  std::filesystem::path etc_openldap;       // shown as /etc/openldap unless it stays empty
  std::filesystem::path working_directory;  // the program's working directory
};

struct ProgramSetup {
  std::optional<std::string> ldaprc;  // content of ~/.ldaprc in the private home; none: no such file
  std::variant<PrivateHome, NoHome, std::string> home = PrivateHome{};  // a text: HOME is exactly it
  std::optional<std::string> ldap_conf;      // content of /etc/ldap/ldap.conf; none: /etc/ldap is empty
  // Content of /etc/openldap/ldap.conf; none: no /etc/openldap, unless `prepare` puts files there.
  std::optional<std::string> openldap_conf;
  std::vector<std::pair<std::string, std::string>> environment;  // besides PATH and HOME
  std::optional<std::filesystem::path> working_directory;  // none: a fresh empty directory
  StandardOutput standard_output = StandardOutput::Captured;
  // Standard input is a pipe that stays open and empty for the whole run, as a supervisor may
  // leave it, instead of /dev/null: a program that reads it waits until its time limit.
  bool standard_input_held_open = false;
  std::vector<std::string> arguments;
  std::chrono::seconds time_limit{60};
  // Called after the files above are written and before the program starts, to add or change files
  // (a directory in place of ldap.conf, say, for a file that cannot be read).
  std::function<void(const ProgramPaths&)> prepare;
};

struct RunResult {
  std::string out;  // empty unless standard output was captured
  std::string err;
  std::optional<int> exit_code;  // none if a signal ended the program
  std::optional<int> signal;
  bool timed_out = false;
  std::filesystem::path home;  // HOME as the program saw it (gone after the run if private)
  std::filesystem::path working_directory;

  // The outputs and how the program ended, for assertion messages.
  std::string describe() const;
};

// Runs `program` (a relative path is taken from the test's working directory). A program that
// outlives its time limit is killed, and the run is reported as a failure of the current test.
RunResult run_program(const std::filesystem::path& program, const ProgramSetup& setup);

// The usual setup for a scenario: a ~/.ldaprc naming its CA, client certificate and key, and an
// ldap.conf with "URI <url>".
ProgramSetup setup_for(const Scenario& scenario, const std::string& url);

// Copies the scenario's CA, client certificate and key into `dir` as ca.crt, client.crt and client.key.
void copy_credentials(const Scenario& scenario, const std::filesystem::path& dir);

}  // namespace testbed
