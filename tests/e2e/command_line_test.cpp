// Both programs' command line: --help and --version answer on standard output, anything else is
// refused on standard error, and none of the three reads the configuration, installs the log
// or contacts the server. Each run has a complete configuration that names a scripted server,
// which records whatever reaches it, and a log filter that would show the settings being read
// and, with its invalid directive, a complaint on standard error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "testbed/fake_ldap_server.h"
#include "testbed/testbed.h"

namespace {

using testing::HasSubstr;

struct Program {
  const char* name;
  const char* path;
  std::vector<std::string> prints;  // what the help text says the program prints
};

const Program kRollcall{"rollcall", ROLLCALL_PROGRAM, {"ou=people", "display_name", "emails", "organizations"}};
const Program kCrewlist{"crewlist", CREWLIST_PROGRAM, {"ou=projects", "persons", "owner, client, executor, leader or member"}};

class CommandLine : public testing::TestWithParam<const Program*> {
 protected:
  const Program& program() const { return *GetParam(); }

  testbed::RunResult run(std::vector<std::string> arguments,
                         testbed::StandardOutput output = testbed::StandardOutput::Captured) {
    const testbed::Scenario& scenario = testbed::Directory::shared().scenario("command-line", "");
    testbed::ProgramSetup setup = testbed::setup_for(scenario, server_.url());
    setup.environment = {{"NO_COLOR", "1"}, {"DIRECTORY_LOG", "nonsense=xyz,debug"}};
    setup.arguments = std::move(arguments);
    setup.standard_output = output;
    // A program that runs after all waits for the bind answer until the server gives up.
    setup.time_limit = std::chrono::seconds(20);
    return testbed::run_program(program().path, setup);
  }

  void expect_no_server_contact() const { EXPECT_EQ(server_.requests().size(), 0U) << "requests reached the server"; }

 private:
  testbed::FakeLdapServer server_{{}, std::chrono::seconds(10)};
};

TEST_P(CommandLine, HelpSaysWhatTheProgramPrintsHowItIsSetUpAndHowItEnds) {
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--help"}, {"--help", "extra"}}) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const testbed::RunResult result = run(arguments);
    EXPECT_EQ(result.exit_code, 0) << result.describe();
    EXPECT_EQ(result.err, "");
    const std::string name = program().name;
    EXPECT_TRUE(result.out.starts_with("Usage: " + name + " [--help | --version]\n")) << result.out;
    EXPECT_TRUE(result.out.ends_with("More in 'man " + name + "'.\n")) << result.out;
    for (const std::string& printed : program().prints) {
      EXPECT_THAT(result.out, HasSubstr(printed));
    }
    for (const char* told :
         {"/etc/ldap/ldap.conf", "/etc/openldap/ldap.conf", "~/.ldaprc", "URI ", "TLS_CACERT ", "TLS_CERT ",
          "TLS_KEY ", "DIRECTORY_LOG ", "NO_COLOR ", "\n  0 ", "\n  1 ", "\n  2 ", "\n  101 "}) {
      EXPECT_THAT(result.out, HasSubstr(told));
    }
    expect_no_server_contact();
  }
}

TEST_P(CommandLine, VersionNamesTheProgramAndTheProjectVersion) {
  const testbed::RunResult result = run({"--version"});
  EXPECT_EQ(result.exit_code, 0) << result.describe();
  EXPECT_EQ(result.out, std::string(program().name) + " " + DIRECTORY_VERSION + "\n");
  EXPECT_EQ(result.err, "");
  expect_no_server_contact();
}

TEST_P(CommandLine, AnyOtherArgumentIsRefusedWithTheWayToHelp) {
  struct Case {
    std::vector<std::string> arguments;
    std::string refused;
  };
  for (const Case& refusal : {Case{{"-h"}, "-h"}, Case{{"--"}, "--"}, Case{{"--Help"}, "--Help"}, Case{{""}, ""},
                              Case{{"extra", "--help"}, "extra"}, Case{{"--version=2"}, "--version=2"}}) {
    SCOPED_TRACE(testing::PrintToString(refusal.arguments));
    const testbed::RunResult result = run(refusal.arguments);
    EXPECT_EQ(result.exit_code, 2) << result.describe();
    const std::string name = program().name;
    EXPECT_EQ(result.err, name + ": unexpected argument '" + refusal.refused + "'\nTry '" + name + " --help'.\n");
    EXPECT_EQ(result.out, "");
    expect_no_server_contact();
  }
}

// As with the document: a closed standard output, or a full one, is a fatal stop.
TEST_P(CommandLine, AnAnswerThatCannotBeWrittenIsAFatalStop) {
  struct Case {
    std::string argument;
    std::string what;
  };
  for (const Case& answer : {Case{"--help", "the help text"}, Case{"--version", "the version"}}) {
    for (const auto& [output, reason] :
         {std::pair{testbed::StandardOutput::Closed, "Bad file descriptor (os error 9)"},
          std::pair{testbed::StandardOutput::DevFull, "No space left on device (os error 28)"}}) {
      SCOPED_TRACE(answer.argument + " " + reason);
      const testbed::RunResult result = run({answer.argument}, output);
      EXPECT_EQ(result.exit_code, 101) << result.describe();
      EXPECT_TRUE(result.err.starts_with("fatal stop at ")) << result.err;
      EXPECT_TRUE(result.err.ends_with(": Failed writing " + answer.what + " to standard output: " + reason + "\n"))
          << result.err;
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
      expect_no_server_contact();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, CommandLine, testing::Values(&kRollcall, &kCrewlist),
                         [](const testing::TestParamInfo<const Program*>& param) { return param.param->name; });

}  // namespace
