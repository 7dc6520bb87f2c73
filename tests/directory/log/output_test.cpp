#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "directory/log/log.h"
#include "directory/log/slow_reader.h"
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

// A record from another thread, started while the second batch of the pieces is being handed
// out, is given every chance to land between two batches: the source waits for it to be written.
// It must not land among them, nor after them: they are the last output.
TEST(Output, ARecordOfAnotherThreadNeverLandsAmongThePieces) {
  const auto outcome = testbed::run_forked(
      [] {
        if (!install()) {
          return 2;
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool recorded = false;
        std::thread recorder;
        std::size_t handed = 0;
        const PieceSource pieces = [&](std::span<std::string_view> batch) {
          if (handed == batch.size()) {
            recorder = std::thread([&] {
              emit(Level::Info, "other", "a record");
              const std::lock_guard lock(mutex);
              recorded = true;
              changed.notify_all();
            });
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return recorded; });
          }
          std::size_t count = 0;
          for (; count < batch.size() && handed < 2'500; ++count, ++handed) {
            batch[count] = "x";
          }
          return count;
        };
        const bool written = write_final_output(pieces).has_value();
        recorder.join();
        return written ? 0 : 1;
      },
      {{{"DIRECTORY_LOG", "info"}, {"NO_COLOR", "1"}}});
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_EQ(outcome.out, std::string(2'500, 'x'));
}

// A parent may hand over a pipe it made non-blocking and read it slowly: a write that would block
// waits for room, so a long record and the document after it arrive whole.
TEST(Output, ARecordAndTheDocumentGoWholeThroughANonBlockingPipeThatIsReadSlowly) {
  const std::string message(100'000, 'm');
  const std::string document = std::string(300'000, 'd') + "\n";
  const auto outcome = testbed::run_forked_for_text(
      [&] {
        SlowReader reader(STDOUT_FILENO);
        if (!install()) {
          return std::string("not installed");
        }
        record(Level::Error, "crewlist", "{}", message);
        const PieceSource pieces = [&document, handed = false](std::span<std::string_view> batch) mutable {
          if (handed) {
            return std::size_t{0};
          }
          handed = true;
          batch[0] = document;
          return std::size_t{1};
        };
        const bool written = write_final_output(pieces).has_value();
        return (written ? "written: " : "failed: ") + reader.finish();
      },
      {{{"NO_COLOR", "1"}}});
  const std::string record_end = " ERROR crewlist: " + message + "\n";
  const std::string& text = outcome.result;
  EXPECT_TRUE(text.starts_with("written: ")) << text.substr(0, 100);
  const auto line_end = text.find('\n');
  ASSERT_NE(line_end, std::string::npos) << text.size() << " bytes";
  EXPECT_TRUE(text.substr(0, line_end + 1).ends_with(record_end)) << text.size() << " bytes";
  EXPECT_TRUE(text.substr(line_end + 1) == document) << text.size() - line_end - 1 << " bytes of the document";
  EXPECT_EQ(outcome.err, "");
}

}  // namespace
}  // namespace directory::log
