/*
 * Exercises read_whole_file() on real files, links, devices and /proc entries: contents must come
 * back byte for byte up to the size limit, and each failure must name its step, cause and error
 * number. The failure table runs between two descriptor counts, so a descriptor leaked on an error
 * path shows up too.
 */
#include "directory/support/read_whole_file.h"

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testbed/files.h"

namespace directory {
namespace {

using namespace std::string_literals;

// The descriptor that the iteration itself opens is counted as well, equally in each call, so only
// the difference between two counts has meaning.
std::size_t open_descriptors() {
  const std::filesystem::directory_iterator descriptors("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(descriptors), end(descriptors)));
}

TEST(ReadWholeFile, GivesEveryByteOfAFileLongerThanOneRead) {
  const testbed::TempDir directory;
  std::string content;
  for (int i = 0; content.size() < 200'000; ++i) {
    // The NUL and the 0xFF in each line would expose a read that stops at a terminator or expects
    // text.
    content += "line "s + std::to_string(i) + '\0' + "\xFF\n";
  }
  const auto read = read_whole_file(directory.write("long", content));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, content);
}

// Files whose size the system does not state (it says 0) are read whole all the same.
TEST(ReadWholeFile, ReadsUpToTheLimitThroughLinksAndWithoutAStatedSize) {
  const testbed::TempDir directory;
  const std::string content(1000, 'x');
  const auto file = directory.write("exactly-the-limit", content);
  std::filesystem::create_symlink(file, directory.path() / "link");
  for (const auto& path : {file, directory.path() / "link"}) {
    // The limit equals the size, 1000 bytes, so a reader that refuses a file of exactly the limit
    // fails here.
    const auto read = read_whole_file(path, content.size());
    ASSERT_TRUE(read) << path;
    EXPECT_EQ(*read, content) << path;
  }

  // Confirms that this file really states a size of 0 although it has content; otherwise the read
  // below would not cover that case.
  ASSERT_EQ(std::filesystem::file_size("/proc/self/status"), 0u);
  const auto status = read_whole_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->starts_with("Name:\t")) << *status;
  EXPECT_TRUE(status->ends_with("\n")) << *status;
}

// The defaults fit causes other than System, which are expected to carry error number 0, and cases
// that run under the usual limit.
struct FailureCase {
  std::string name;
  std::filesystem::path path;
  FileReadError::Step step;
  FileReadError::Cause cause;
  int error_number = 0;
  std::size_t size_limit = file_size_limit;
};

TEST(ReadWholeFile, NamesTheStepAndTheCauseAndLeavesNoDescriptorOpen) {
  using Step = FileReadError::Step;
  using Cause = FileReadError::Cause;
  const testbed::TempDir directory;
  // Four bytes long, so the limit of 3 in the table is exceeded by exactly one.
  const auto present = directory.write("present", "text");
  std::filesystem::create_directory(directory.path() / "a-directory");
  // Opening it for reading would wait for a writer that never comes.
  ASSERT_EQ(::mkfifo((directory.path() / "fifo").c_str(), 0600), 0);
  testbed::make_socket_file(directory.path() / "socket");
  std::filesystem::create_symlink("/dev/zero", directory.path() / "endless");
  // Sparse: no block of it is written.
  const auto huge = directory.write("huge", "");
  std::filesystem::resize_file(huge, file_size_limit + 1);

  // Linux opens a directory for reading and fails only the read itself with EISDIR, hence
  // Step::Read for it, while the special files are expected to be refused at Step::Open.
  const FailureCase cases[] = {
      {"missing", directory.path() / "missing", Step::Open, Cause::System, ENOENT},
      {"a directory", directory.path() / "a-directory", Step::Read, Cause::System, EISDIR},
      // The system would open the file named by the part before the NUL.
      {"a NUL in the path", present.native() + '\0' + "more", Step::Open, Cause::System, EINVAL},
      {"a FIFO without a writer", directory.path() / "fifo", Step::Open, Cause::NotRegularFile},
      {"a socket", directory.path() / "socket", Step::Open, Cause::NotRegularFile},
      {"a link to /dev/zero", directory.path() / "endless", Step::Open, Cause::NotRegularFile},
      {"/dev/urandom", "/dev/urandom", Step::Open, Cause::NotRegularFile},
      {"a byte beyond the limit", present, Step::Read, Cause::TooLarge, 0, 3},
      {"beyond the usual limit", huge, Step::Read, Cause::TooLarge},
      {"beyond the limit without a stated size", "/proc/self/status", Step::Read, Cause::TooLarge, 0, 10},
  };
  // Taken after the setup, so that only the reads in the loop can change the count.
  const std::size_t descriptors_before = open_descriptors();
  for (const auto& example : cases) {
    const auto read = read_whole_file(example.path, example.size_limit);
    // Stops the test here, because error() may only be asked of a result that holds an error.
    ASSERT_FALSE(read) << example.name;
    EXPECT_EQ(read.error().step, example.step) << example.name;
    EXPECT_EQ(read.error().cause, example.cause) << example.name;
    EXPECT_EQ(read.error().error_number, example.error_number) << example.name;
  }
  EXPECT_EQ(open_descriptors(), descriptors_before);
}

}  // namespace
}  // namespace directory
