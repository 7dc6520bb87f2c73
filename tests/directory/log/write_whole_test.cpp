#include "directory/log/write_whole.h"

#include <array>
#include <span>
#include <string_view>
#include <utility>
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
  std::size_t waits = 0;  // for a writable output
};

// The wait for a writable output: counts how often it is asked and answers as it is told.
struct CountedWait {
  int error = 0;  // 0: the output is writable; otherwise the wait fails with this errno
  std::size_t calls = 0;

  bool operator()() {
    ++calls;
    errno = error;
    return error == 0;
  }
};

// For writes that never would block: a wait is a fault.
bool no_wait() {
  ADD_FAILURE() << "waited for an output that never would block";
  errno = EIO;
  return false;
}

// The document and its line feed, as the output writer hands them over.
std::expected<void, OutputWriteError> write_two_parts(const WriteCase& test, ScriptedWrite& call, CountedWait& wait) {
  std::string bytes = test.bytes;
  std::string more = test.more;
  std::array<iovec, 2> parts{{{bytes.data(), bytes.size()}, {more.data(), more.size()}}};
  return write_whole(
      parts, [&call](const iovec* given, int count) { return call(given, count); }, [&wait] { return wait(); });
}

TEST(WriteWhole, GoesOnAfterShortWritesInterruptionsAndFullOutputsUntilEverythingIsWritten) {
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
      // EAGAIN comes from an output left non-blocking by whoever set it up, with a reader slower
      // than the writer: no failure, the rest goes out once the output takes more.
      {"would block at once", "document", "\n", {fails(EAGAIN), takes(9)}, "document\n", 0, 1},
      {"would block after a short write, twice", "document", "\n",
       {takes(3), fails(EAGAIN), fails(EAGAIN), takes(6)}, "document\n", 0, 2},
      {"would block in the second part", "document", "\n\n", {takes(9), fails(EAGAIN), takes(1)}, "document\n\n", 0, 1},
      {"interrupted after waiting", "document", "\n", {fails(EAGAIN), fails(EINTR), takes(9)}, "document\n", 0, 1},
  };
  for (const auto& test : cases) {
    ScriptedWrite call(test.steps);
    CountedWait wait;
    const auto written = write_two_parts(test, call, wait);
    EXPECT_TRUE(written) << test.name << ": error " << (written ? 0 : written.error().error_number);
    EXPECT_EQ(call.received(), test.received) << test.name;
    EXPECT_EQ(wait.calls, test.waits) << test.name;
    EXPECT_TRUE(call.script_used_up()) << test.name;
  }
}

TEST(WriteWhole, AFailureEndsTheWritingWithItsErrorAfterWhatWasWritten) {
  const std::vector<WriteCase> cases{
      {"full after the first part", "document", "\n", {takes(8), fails(ENOSPC)}, "document", ENOSPC},
      {"the reader gone after an interruption", "document", "\n", {fails(EINTR), fails(EPIPE)}, "", EPIPE},
      {"the reader gone after a wait", "document", "\n", {takes(3), fails(EAGAIN), fails(EPIPE)}, "doc", EPIPE, 1},
  };
  for (const auto& test : cases) {
    ScriptedWrite call(test.steps);
    CountedWait wait;
    const auto written = write_two_parts(test, call, wait);
    ASSERT_FALSE(written) << test.name;
    EXPECT_EQ(written.error().error_number, test.error) << test.name;
    EXPECT_EQ(call.received(), test.received) << test.name;
    EXPECT_EQ(wait.calls, test.waits) << test.name;
    EXPECT_TRUE(call.script_used_up()) << test.name;
  }
}

TEST(WriteWhole, AWaitThatFailsEndsTheWritingWithItsError) {
  const WriteCase test{"", "document", "\n", {takes(3), fails(EAGAIN)}, "doc"};
  ScriptedWrite call(test.steps);
  CountedWait wait{ENOMEM};
  const auto written = write_two_parts(test, call, wait);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().error_number, ENOMEM);
  EXPECT_EQ(call.received(), "doc");
  EXPECT_EQ(wait.calls, 1U);
  EXPECT_TRUE(call.script_used_up());
}

// Takes at most a few bytes a call, and is interrupted now and then, across any piece boundary.
class ShortWrites {
 public:
  explicit ShortWrites(std::size_t fail_after = std::string::npos) : fail_after_(fail_after) {}

  ssize_t operator()(const iovec* parts, int count) {
    ++calls_;
    if (calls_ % 5 == 0) {
      errno = EINTR;
      return -1;
    }
    if (received_.size() >= fail_after_) {
      errno = ENOSPC;
      return -1;
    }
    std::size_t limit = 1 + calls_ % 7;
    const std::size_t before = received_.size();
    for (int index = 0; index < count && limit > 0; ++index) {
      const std::size_t length = std::min(parts[index].iov_len, limit);
      received_.append(static_cast<const char*>(parts[index].iov_base), length);
      limit -= length;
    }
    return static_cast<ssize_t>(received_.size() - before);
  }

  const std::string& received() const { return received_; }

 private:
  std::size_t fail_after_;
  std::size_t calls_ = 0;
  std::string received_;
};

// Pieces of 0 to 4 bytes, so that some are empty and the short writes end inside others.
std::vector<std::string> pieces_of(std::size_t count) {
  std::vector<std::string> pieces;
  for (std::size_t index = 0; index < count; ++index) {
    pieces.emplace_back(index % 5, static_cast<char>('a' + index % 26));
  }
  return pieces;
}

// Hands the pieces out in order and counts the batches asked for.
PieceSource source_of(const std::vector<std::string>& pieces, std::size_t& batches) {
  return [&pieces, &batches, next = std::size_t{0}](std::span<std::string_view> batch) mutable {
    ++batches;
    std::size_t count = 0;
    for (; count < batch.size() && next < pieces.size(); ++count, ++next) {
      batch[count] = pieces[next];
    }
    return count;
  };
}

TEST(WritePieces, WritesTheBytesOfAllPiecesJoinedInBatchesOfAWriteEach) {
  // Nothing, one piece, exactly one batch (then an empty one), and more than two batches.
  const std::vector<std::pair<std::size_t, std::size_t>> cases{
      {0, 1}, {1, 1}, {pieces_per_write, 2}, {2'500, 3}};
  for (const auto& [count, batches] : cases) {
    const auto pieces = pieces_of(count);
    std::string joined;
    for (const std::string& piece : pieces) {
      joined += piece;
    }
    ShortWrites call;
    std::size_t asked = 0;
    const auto written = write_pieces(source_of(pieces, asked), call, no_wait);
    EXPECT_TRUE(written) << count << " pieces";
    EXPECT_TRUE(call.received() == joined) << count << " pieces: " << call.received().size() << " of " << joined.size()
                                           << " bytes";
    EXPECT_EQ(asked, batches) << count << " pieces";
  }
}

TEST(WritePieces, AFailureInALaterBatchEndsTheWritingThere) {
  const auto pieces = pieces_of(2'500);
  const std::size_t fail_after = 3'000;  // within the second batch (about 2,000 bytes each)
  ShortWrites call(fail_after);
  std::size_t asked = 0;
  const auto written = write_pieces(source_of(pieces, asked), call, no_wait);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().error_number, ENOSPC);
  EXPECT_EQ(asked, 2U);
  EXPECT_GE(call.received().size(), fail_after);
  EXPECT_LT(call.received().size(), 2 * 2'048U);
}

}  // namespace
}  // namespace directory::log
