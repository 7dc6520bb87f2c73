// Starts a throwaway slapd with the sample data, points an OpenLDAP client configuration at it, and
// runs the Who am I? check, rollcall and crewlist against it, showing what each printed.
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "testbed/testbed.h"

namespace {

// An empty text is stated outright, so that silence is not mistaken for a missing section. A last
// line without a newline is still printed, and gets one.
void print_indented(std::string_view label, const std::string& text) {
  if (text.empty()) {
    std::cout << label << ": (nothing)\n";
    return;
  }
  std::cout << label << ":\n";
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::cout << "  " << line << "\n";
  }
}

testbed::RunResult show(std::string_view title, const std::filesystem::path& program,
                        const testbed::ProgramSetup& setup) {
  const testbed::RunResult result = testbed::run_program(program, setup);
  std::cout << "\n== " << title << " (" << program.string() << ")\n";
  // Checked first, so that a run ended by the time limit is reported as such and not by its exit
  // code or signal.
  if (result.timed_out) {
    std::cout << "killed after " << setup.time_limit.count() << " s\n";
  } else if (result.exit_code) {
    std::cout << "exit status " << *result.exit_code << "\n";
  } else {
    std::cout << "killed by signal " << result.signal.value_or(0) << "\n";
  }
  print_indented("standard output", result.out);
  print_indented("standard error", result.err);
  return result;
}

int demo() {
  const auto directory = testbed::Directory::start();
  const testbed::Scenario& sample = directory->default_scenario();
  testbed::ProgramSetup setup = testbed::setup_for(sample, sample.ldaps_url());

  std::cout << "== Directory\n"
            << "slapd serves the sample data under " << sample.base_dn << " on " << sample.ldaps_url()
            << ", " << sample.ldap_url() << " and " << sample.ldapi_url() << "\n";
  // Both optional files are dereferenced unchecked, so the setup must have them filled in.
  print_indented("~/.ldaprc", *setup.ldaprc);
  print_indented("/etc/ldap/ldap.conf", *setup.ldap_conf);

  // Copied before the log variables are added, so they do not reach ldapwhoami, and its arguments
  // do not reach the two programs.
  testbed::ProgramSetup whoami = setup;
  // EXTERNAL takes the identity from the TLS client certificate, and -Q keeps SASL messages out of
  // the output.
  whoami.arguments = {"-Q", "-Y", "EXTERNAL"};
  const testbed::RunResult identity = show("Who am I?", "/usr/bin/ldapwhoami", whoami);
  // The programs see the caller's log settings: DIRECTORY_LOG=debug scripts/demo shows their records.
  for (const char* name : {"DIRECTORY_LOG", "NO_COLOR"}) {
    // An unset variable is left out, while one set to an empty value is passed on.
    if (const char* value = std::getenv(name)) {
      setup.environment.emplace_back(name, value);
    }
  }
  show("rollcall", ROLLCALL_PROGRAM, setup);
  show("crewlist", CREWLIST_PROGRAM, setup);

  // Only the identity check decides the exit status; the results of rollcall and crewlist are
  // shown but not judged. The comparison is exact, including the final newline.
  const bool served = identity.exit_code == 0 && identity.out == "dn:" + sample.reader_dn() + "\n";
  std::cout << "\nThe directory " << (served ? "answered" : "did not answer") << " as expected.\n";
  return served ? 0 : 1;
}

}  // namespace

// A failure thrown while starting the directory or running a program ends with status 1, the same
// as an unexpected identity, but with its text on standard error.
int main() {
  try {
    return demo();
  } catch (const std::exception& failure) {
    std::cerr << "demo: " << failure.what() << "\n";
    return 1;
  }
}
