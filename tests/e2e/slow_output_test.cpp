// A parent may hand its child a pipe that it made non-blocking and read it slowly: the program
// waits for room whenever the pipe is full, and every record and the whole document arrive.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "e2e/log_lines.h"
#include "e2e/person_ldif.h"
#include "testbed/testbed.h"

namespace {

TEST(SlowOutput, ANonBlockingPipeReadSlowlyGetsEveryRecordAndTheWholeDocument) {
  // Far more than the one page the slow pipe holds, in the document and in the records before it.
  std::string ldif;
  for (int index = 0; index < 60; ++index) {
    const std::string uid = fmt::format("p{:02}", index);
    ldif += e2e::person_ldif("uid=" + uid + ",ou=people,{base}", uid, fmt::format("Person {:x<200}", index));
  }
  const testbed::Scenario& scenario = testbed::Directory::shared().scenario("slow-output", ldif);
  testbed::ProgramSetup setup = testbed::setup_for(scenario, scenario.ldaps_url());
  setup.environment = {{"NO_COLOR", "1"}, {"DIRECTORY_LOG", "debug"}};
  const testbed::RunResult captured = testbed::run_program(ROLLCALL_PROGRAM, setup);
  ASSERT_EQ(captured.exit_code, 0) << captured.describe();

  setup.standard_output = testbed::StandardOutput::SlowNonBlocking;
  const testbed::RunResult slow = testbed::run_program(ROLLCALL_PROGRAM, setup);
  ASSERT_EQ(slow.exit_code, 0) << slow.describe();
  EXPECT_EQ(slow.err, "");
  const std::size_t document_start = slow.out.rfind('\n', slow.out.size() - 2) + 1;
  EXPECT_EQ(nlohmann::json::parse(slow.out.substr(document_start)).size(), 61U);  // and the reader
  // The same lines as through an ordinary pipe, but for the times and the private home of each run.
  const auto comparable = [](const testbed::RunResult& run) {
    std::string out = e2e::without_timestamps(run.out);
    const std::string home = run.home.string();
    for (auto at = out.find(home); at != std::string::npos; at = out.find(home, at)) {
      out.replace(at, home.size(), "<home>");
    }
    return out;
  };
  EXPECT_EQ(comparable(slow), comparable(captured));
}

}  // namespace
