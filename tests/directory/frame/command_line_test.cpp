/*
 * Feeds read_command_line tables of argument vectors, the program's name first, and checks the
 * request it returns or the error it refuses with. Accepted and refused vectors sit in separate
 * tables, since a refusal is also compared by the argument it names and by its display text.
 */
#include "directory/frame/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace directory {
namespace {

TEST(ReadCommandLine, KnowsOnlyTheTwoLongOptionsAndLetsTheFirstArgumentDecide) {
  struct Case {
    std::vector<const char*> arguments;
    CommandLineRequest request;
  };
  const Case accepted[] = {
      {{}, CommandLineRequest::Run},
      {{"rollcall"}, CommandLineRequest::Run},
      {{"rollcall", "--help"}, CommandLineRequest::ShowHelp},
      {{"rollcall", "--version"}, CommandLineRequest::ShowVersion},
      {{"rollcall", "--help", "extra"}, CommandLineRequest::ShowHelp},
      {{"rollcall", "--version", "--help"}, CommandLineRequest::ShowVersion},
      // The program's own name plays no part.
      {{"--version", "--help"}, CommandLineRequest::ShowHelp},
  };
  for (const auto& [arguments, request] : accepted) {
    // The element after the program's name decides alone: {"rollcall", "--help", "extra"} shows
    // help, while {"rollcall", "extra", "--help"} is refused for "extra".
    const auto read = read_command_line(arguments);
    ASSERT_TRUE(read.has_value()) << testing::PrintToString(arguments);
    EXPECT_EQ(*read, request) << testing::PrintToString(arguments);
  }

  struct Refused {
    std::vector<const char*> arguments;
    // The refused argument must come back byte for byte, so "--version " keeps its trailing space.
    std::string argument;
  };
  const Refused refused[] = {
      {{"rollcall", "-h"}, "-h"},
      {{"rollcall", "--"}, "--"},
      {{"rollcall", "-"}, "-"},
      {{"rollcall", ""}, ""},
      {{"rollcall", "--HELP"}, "--HELP"},
      {{"rollcall", "--help=yes"}, "--help=yes"},
      {{"rollcall", "--hel"}, "--hel"},
      {{"rollcall", "--version "}, "--version "},
      {{"rollcall", "extra", "--help"}, "extra"},
  };
  for (const auto& [arguments, argument] : refused) {
    const auto read = read_command_line(arguments);
    ASSERT_FALSE(read.has_value()) << testing::PrintToString(arguments);
    EXPECT_EQ(read.error().argument, argument);
    EXPECT_EQ(display_text(read.error()), "unexpected argument '" + argument + "'");
  }
}

}  // namespace
}  // namespace directory
