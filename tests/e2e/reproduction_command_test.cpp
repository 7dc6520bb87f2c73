// The "to reproduce:" line of a failed search, run as a user would paste it into bash with the
// same ldap.conf and ~/.ldaprc as the program: it repeats the program's search and fails the same way.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/project_ldif.h"
#include "testbed/testbed.h"

namespace {

using testbed::Directory;
using testbed::RunResult;
using testbed::Scenario;

// The searches that slapd logged from `offset` on, each as its request line and its attribute line
// ("SRCH base=... scope=... filter=..." and "SRCH attr=..."), without the connection and operation
// numbers, which differ between clients. slapd writes a line break of a base as it is, so a line
// without the time and thread of a record goes on the record before it.
std::vector<std::string> searches_since(std::size_t offset) {
  static const std::regex record_start(R"(^[0-9a-f]+\.[0-9a-f]+ 0x[0-9a-f]+ )");
  const std::string log = Directory::shared().log_text().substr(offset);
  std::vector<std::string> records;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, record_start) || records.empty()) {
      records.push_back(line);
    } else {
      records.back() += "\n" + line;
    }
  }
  std::vector<std::string> searches;
  for (const std::string& record : records) {
    const auto at = record.find(" SRCH ");
    if (at == std::string::npos) {
      continue;
    }
    const std::string request = record.substr(at + 1);
    if (request.starts_with("SRCH attr=") && !searches.empty()) {
      searches.back() += "\n" + request;
    } else {
      searches.push_back(request);
    }
  }
  return searches;
}

// The command of the failure record's "to reproduce:" line.
std::string reproduction_command(const RunResult& run) {
  constexpr std::string_view marker = "\n  to reproduce: ";
  const auto at = run.out.find(marker);
  if (at == std::string::npos) {
    return {};
  }
  const auto start = at + marker.size();
  return run.out.substr(start, run.out.find('\n', start) - start);
}

struct Case {
  std::string program_name;
  const char* program;
  std::string ldif;
  testbed::Layout layout;
  std::string failing_base;  // "{base}" stands for the scenario's base DN
};

void PrintTo(const Case& example, std::ostream* out) { *out << example.program_name; }

class ReproductionCommandInAShell : public testing::TestWithParam<Case> {};

TEST_P(ReproductionCommandInAShell, RepeatsTheFailedSearchWithTheProgramsSettings) {
  const Case& example = GetParam();
  const Scenario& scenario =
      Directory::shared().scenario("repro-" + example.program_name, example.ldif, {.layout = example.layout});
  std::string failing_base = example.failing_base;
  failing_base.replace(failing_base.find("{base}"), 6, scenario.base_dn);
  const testbed::ProgramSetup setup = testbed::setup_for(scenario, scenario.ldaps_url());

  const std::size_t before_program = Directory::shared().log_text().size();
  const RunResult program = testbed::run_program(example.program, setup);
  ASSERT_EQ(program.exit_code, 1) << program.describe();
  const std::string command = reproduction_command(program);
  ASSERT_TRUE(command.starts_with("ldapsearch -Y EXTERNAL -Q -LLL -o ldif-wrap=no -b ")) << program.describe();
  const std::vector<std::string> program_searches = searches_since(before_program);
  ASSERT_FALSE(program_searches.empty());

  testbed::ProgramSetup shell = setup;
  shell.arguments = {"-c", command};
  const std::size_t before_command = Directory::shared().log_text().size();
  const RunResult repeated = testbed::run_program("/bin/bash", shell);

  // Bound as the program's reader, the same request, the same answer: noSuchObject with the
  // parent as the matched DN.
  EXPECT_EQ(repeated.exit_code, 32) << repeated.describe();
  EXPECT_EQ(repeated.out, "");
  EXPECT_EQ(repeated.err, "No such object (32)\nMatched DN: " + failing_base.substr(failing_base.find(',') + 1) + "\n");
  EXPECT_EQ(searches_since(before_command), std::vector<std::string>{program_searches.back()});
  EXPECT_NE(program_searches.back().find("SRCH base=\"" + failing_base + "\""), std::string::npos)
      << program_searches.back();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ReproductionCommandInAShell,
    testing::Values(
        // A one-level search with attributes, below a unit that is missing.
        Case{"rollcall", ROLLCALL_PROGRAM, R"(
dn: {base}
objectClass: dcObject
objectClass: organization
dc: repro-rollcall
o: Without People
)",
             testbed::Layout::Bare, "ou=people,{base}"},
        // A base search of a DN with a single quote, which the shell must get back unchanged.
        Case{"crewlist", CREWLIST_PROGRAM, e2e::apollo_ldif("member: uid=O'Brien,ou=people,{base}"),
             testbed::Layout::WithReader, "uid=O'Brien,ou=people,{base}"},
        // A base search of a DN with a line feed, which the command carries on its one line in
        // bash's $'...' quoting. The member is "uid=new", a line feed, "line,ou=people,{base}"
        // for the suffix of this scenario, dc=repro-newline,dc=test.
        Case{"newline", CREWLIST_PROGRAM,
             e2e::apollo_ldif("member:: dWlkPW5ldwpsaW5lLG91PXBlb3BsZSxkYz1yZXByby1uZXdsaW5lLGRjPXRlc3Q="),
             testbed::Layout::WithReader, "uid=new\nline,ou=people,{base}"}),
    [](const testing::TestParamInfo<Case>& param) { return param.param.program_name; });

}  // namespace
