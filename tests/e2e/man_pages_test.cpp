// The hand-written man pages render without a single complaint of mandoc's checker.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testbed/testbed.h"

namespace {

class ManPage : public testing::TestWithParam<std::string> {};

TEST_P(ManPage, PassesTheCheckerWithoutWarnings) {
  const std::filesystem::path page = std::filesystem::path(DIRECTORY_SOURCE_DIR) / "man" / (GetParam() + ".1");
  ASSERT_TRUE(std::filesystem::is_regular_file(page)) << page;
  testbed::ProgramSetup setup;
  // Style hints are left out: whether a referenced page is installed depends on the machine.
  setup.arguments = {"-T", "lint", "-W", "warning", page.string()};
  const testbed::RunResult lint = testbed::run_program("/usr/bin/mandoc", setup);
  EXPECT_EQ(lint.exit_code, 0) << lint.describe();
  EXPECT_EQ(lint.out + lint.err, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, ManPage, testing::Values("crewlist", "rollcall"));

}  // namespace
