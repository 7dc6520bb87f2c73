// Reading a file whole, for the configuration and credential files that a run reads once.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace directory {

// Far above any configuration or credential file. Without a bound, a path naming something that
// never ends (/dev/zero, a file that keeps growing) would be read until memory runs out.
inline constexpr std::size_t file_size_limit = 64 * 1024 * 1024;

struct FileReadError {
  enum class Step { Open, Read };
  // Why the step failed: the system refused it, or the file is none to read whole.
  enum class Cause {
    System,
    NotRegularFile,  // a FIFO, a socket or a device: it may block, never end or not open at all
    TooLarge,        // beyond the size limit
  };
  Step step;
  Cause cause = Cause::System;
  int error_number = 0;  // errno of the failed step, for Cause::System
};

// The description of the cause: the system's text ("File too large (os error 27)" beyond the
// size limit), or "not a regular file".
std::string display_text(const FileReadError& error);

// "failed to open file `{}`: {}" or "failed to read from file `{}`: {}", with the path's bytes
// that are not UTF-8 shown as U+FFFD.
std::string file_failure_text(FileReadError::Step step, std::string_view path, std::string_view description);

// The file's bytes as they are, from a regular file or a symbolic link to one, at most
// `size_limit` of them. Memory in use stays near the file's size: a file's stated size is read
// into one buffer, which grows only for files whose size the system does not know.
// A path with a NUL byte in it names no file: EINVAL on opening, since the system would read the
// path only up to the NUL and open another file.
std::expected<std::string, FileReadError> read_whole_file(const std::filesystem::path& path,
                                                          std::size_t size_limit = file_size_limit);

}  // namespace directory
