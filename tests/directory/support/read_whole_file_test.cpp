#include "directory/support/read_whole_file.h"

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "testbed/files.h"

namespace directory {
namespace {

using namespace std::string_literals;

std::size_t open_descriptors() {
  const std::filesystem::directory_iterator descriptors("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(descriptors), end(descriptors)));
}

TEST(ReadWholeFile, GivesEveryByteOfAFileLongerThanOneRead) {
  const testbed::TempDir directory;
  std::string content;
  for (int i = 0; content.size() < 200'000; ++i) {
    content += "line "s + std::to_string(i) + '\0' + "\xFF\n";
  }
  const auto read = read_whole_file(directory.write("long", content));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, content);
}

struct FailureCase {
  std::string name;
  std::filesystem::path path;
  FileReadError::Step step;
  int error_number;
};

TEST(ReadWholeFile, NamesTheStepAndTheErrorAndLeavesNoDescriptorOpen) {
  const testbed::TempDir directory;
  const auto present = directory.write("present", "text");
  std::filesystem::create_directory(directory.path() / "a-directory");
  const FailureCase cases[] = {
      {"missing", directory.path() / "missing", FileReadError::Step::Open, ENOENT},
      {"a directory", directory.path() / "a-directory", FileReadError::Step::Read, EISDIR},
      // The system would open the file named by the part before the NUL.
      {"a NUL in the path", present.native() + '\0' + "more", FileReadError::Step::Open, EINVAL},
  };
  const std::size_t descriptors_before = open_descriptors();
  for (const auto& example : cases) {
    const auto read = read_whole_file(example.path);
    ASSERT_FALSE(read) << example.name;
    EXPECT_EQ(read.error().step, example.step) << example.name;
    EXPECT_EQ(read.error().error_number, example.error_number) << example.name;
  }
  EXPECT_EQ(open_descriptors(), descriptors_before);
}

}  // namespace
}  // namespace directory
