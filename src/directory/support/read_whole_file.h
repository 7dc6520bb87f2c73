// Reading a file whole, for the configuration and credential files that a run reads once.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace directory {

struct FileReadError {
  enum class Step { Open, Read };
  Step step;
  int error_number;  // errno of the failed step
};

// The file's bytes as they are. A path with a NUL byte in it names no file: EINVAL on opening,
// since the system would read the path only up to the NUL and open another file.
std::expected<std::string, FileReadError> read_whole_file(const std::filesystem::path& path);

}  // namespace directory
