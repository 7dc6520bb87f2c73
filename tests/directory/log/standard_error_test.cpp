#include "directory/log/standard_error.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "directory/log/slow_reader.h"
#include "testbed/forked_child.h"

namespace directory::log {
namespace {

// Standard error may be a pipe that its reader made non-blocking as well: a complaint longer than
// the pipe holds waits for room and arrives whole.
TEST(StandardError, AComplaintGoesWholeThroughANonBlockingPipeThatIsReadSlowly) {
  std::string complaint(200'000, 'c');
  complaint += '\n';
  const auto outcome = testbed::run_forked_for_text([&] {
    SlowReader reader(STDERR_FILENO);
    write_standard_error(complaint);
    return reader.finish();
  });
  EXPECT_TRUE(outcome.result == complaint) << outcome.result.size() << " of " << complaint.size() << " bytes";
}

}  // namespace
}  // namespace directory::log
