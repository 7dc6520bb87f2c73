#include "directory/log/write_whole.h"

#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace directory::log {
namespace {

// One answer of the scripted call: at most `accepted` bytes taken, or a failure with `error`.
struct Step {
  std::size_t accepted = 0;
  int error = 0;
};
Step takes(std::size_t bytes) { return {bytes, 0}; }
Step fails(int error) { return {0, error}; }

// A gathering write that answers as its script says and keeps what it was given.
class ScriptedWrite {
 public:
  explicit ScriptedWrite(std::vector<Step> steps) : steps_(std::move(steps)) {}

  ssize_t operator()(const iovec* parts, int count) {
    if (calls_ == steps_.size()) {
      ADD_FAILURE() << "a call beyond the script";
      errno = EIO;
      return -1;
    }
    const Step step = steps_[calls_++];
    if (step.error != 0) {
      errno = step.error;
      return -1;
    }
    std::size_t taken = 0;
    for (int index = 0; index < count && taken < step.accepted; ++index) {
      const std::size_t length = std::min(parts[index].iov_len, step.accepted - taken);
      received_.append(static_cast<const char*>(parts[index].iov_base), length);
      taken += length;
    }
    return static_cast<ssize_t>(taken);
  }

  const std::string& received() const { return received_; }
  bool script_used_up() const { return calls_ == steps_.size(); }

 private:
  std::vector<Step> steps_;
  std::size_t calls_ = 0;
  std::string received_;
};

struct WriteCase {
  const char* name;
  std::string bytes;
  std::string more;
  std::vector<Step> steps;
  std::string received;
  int error = 0;  // 0: written whole
};

// The document and its line feed, as the output writer hands them over.
std::expected<void, OutputWriteError> write_two_parts(const WriteCase& test, ScriptedWrite& call) {
  std::string bytes = test.bytes;
  std::string more = test.more;
  std::array<iovec, 2> parts{{{bytes.data(), bytes.size()}, {more.data(), more.size()}}};
  return write_whole(parts, [&call](const iovec* given, int count) { return call(given, count); });
}

TEST(WriteWhole, GoesOnAfterShortWritesAndInterruptionsUntilEverythingIsWritten) {
  const std::vector<WriteCase> cases{
      {"a byte at a time over both parts", "doc", "\n", {takes(1), takes(1), takes(1), takes(1)}, "doc\n"},
      {"a short write that ends where the first part ends", "document", "\n", {takes(8), takes(1)}, "document\n"},
      {"a short write into the second part", "document", "\n\n", {takes(9), takes(1)}, "document\n\n"},
      {"interrupted before anything was written", "document", "\n", {fails(EINTR), takes(9)}, "document\n"},
      {"interrupted between short writes",
       "document",
       "\n",
       {takes(4), fails(EINTR), fails(EINTR), takes(5)},
       "document\n"},
      {"an empty first part is passed over", "", "\n", {takes(1)}, "\n"},
      {"an empty second part is never waited for", "[]", "", {takes(2)}, "[]"},
      {"nothing to write makes no call", "", "", {}, ""},
  };
  for (const auto& test : cases) {
    ScriptedWrite call(test.steps);
    const auto written = write_two_parts(test, call);
    EXPECT_TRUE(written) << test.name << ": error " << (written ? 0 : written.error().error_number);
    EXPECT_EQ(call.received(), test.received) << test.name;
    EXPECT_TRUE(call.script_used_up()) << test.name;
  }
}

TEST(WriteWhole, AFailureEndsTheWritingWithItsErrorAfterWhatWasWritten) {
  // EAGAIN comes from an output left non-blocking by whoever set it up; waiting for it to drain
  // is not the writer's business, so it is a failure like the others.
  const std::vector<WriteCase> cases{
      {"would block at once", "document", "\n", {fails(EAGAIN)}, "", EAGAIN},
      {"would block after a short write", "document", "\n", {takes(3), fails(EAGAIN)}, "doc", EAGAIN},
      {"full after the first part", "document", "\n", {takes(8), fails(ENOSPC)}, "document", ENOSPC},
      {"the reader gone after an interruption", "document", "\n", {fails(EINTR), fails(EPIPE)}, "", EPIPE},
  };
  for (const auto& test : cases) {
    ScriptedWrite call(test.steps);
    const auto written = write_two_parts(test, call);
    ASSERT_FALSE(written) << test.name;
    EXPECT_EQ(written.error().error_number, test.error) << test.name;
    EXPECT_EQ(call.received(), test.received) << test.name;
    EXPECT_TRUE(call.script_used_up()) << test.name;
  }
}

}  // namespace
}  // namespace directory::log
