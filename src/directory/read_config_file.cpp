/*
 * Loads a whole file into a string and accepts it only if it is UTF-8. Failures carry a kind, the
 * path and a description, from which display_text builds the message; bad encoding counts as a
 * read failure, although every read succeeded.
 */
#include "directory/read_config_file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "directory/os_error.h"
#include "directory/utf8.h"

namespace directory {
namespace {

// Owns an open descriptor and closes it on every return path. Copying is deleted because two
// owners would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~FileDescriptor() { ::close(descriptor_); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

// A path may hold arbitrary bytes, so invalid UTF-8 is replaced before it enters the message.
ConfigFileError file_error(ConfigFileError::Kind kind, const std::filesystem::path& path, std::string description) {
  return {kind, replace_invalid_utf8(path.native()), std::move(description)};
}

}  // namespace

std::string display_text(const ConfigFileError& error) {
  const char* action = error.kind == ConfigFileError::Kind::Open ? "open" : "read from";
  return fmt::format("failed to {} file `{}`: {}", action, error.path, error.description);
}

std::expected<std::string, ConfigFileError> read_config_file(const std::filesystem::path& path) {
  int descriptor = 0;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    return std::unexpected(file_error(ConfigFileError::Kind::Open, path, os_error_text(errno)));
  }
  const FileDescriptor file{descriptor};

  std::string content;
  char chunk[65536];
  for (;;) {
    const ssize_t count = ::read(file.get(), chunk, sizeof chunk);
    if (count == 0) {
      break;
    }
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      // The error text is built before the destructor of `file` runs, so close cannot change errno
      // first.
      return std::unexpected(file_error(ConfigFileError::Kind::Read, path, os_error_text(errno)));
    }
    content.append(chunk, static_cast<std::size_t>(count));
  }
  // Checked once over the whole content, because a multi-byte character may be split between two
  // reads.
  if (!is_valid_utf8(content)) {
    return std::unexpected(
        file_error(ConfigFileError::Kind::Read, path, "stream did not contain valid UTF-8"));
  }
  return content;
}

}  // namespace directory
