#include <gtest/gtest.h>

#include <string>

#include "directory/log/log.h"
#include "testbed/forked_child.h"

namespace directory::log {
namespace {

// Larger than a pipe holds, so the writer waits for the reader partway through.
TEST(Output, TwoPartsArriveWholeAndInOrder) {
  std::string large(1'000'003, 'x');
  for (std::size_t index = 0; index < large.size(); index += 4099) {
    large[index] = static_cast<char>('a' + index % 26);
  }
  const std::pair<std::string, std::string> cases[] = {
      {large, "\n"}, {"[]", "\n"}, {"", "\n"}, {large, ""}, {"", ""}, {large, large},
  };
  for (const auto& [bytes, more] : cases) {
    const auto outcome = testbed::run_forked([&] { return write_output(bytes, more) ? 0 : 1; });
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_TRUE(outcome.out == bytes + more) << bytes.size() << " + " << more.size() << " bytes, got "
                                             << outcome.out.size();
  }
}

TEST(Output, AFailedWriteOfTwoPartsIsTheSystemError) {
  const auto outcome = testbed::run_forked(
      [] {
        const auto written = write_output("document", "\n");
        return !written && written.error().error_number == ENOSPC ? 0 : 1;
      },
      {{}, testbed::ForkedOutput::Full});
  EXPECT_EQ(outcome.exit_status, 0);
}

}  // namespace
}  // namespace directory::log
