#include "directory/support/read_whole_file.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "directory/support/os_error.h"
#include "directory/support/utf8.h"

namespace directory {
namespace {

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

std::unexpected<FileReadError> system_failure(FileReadError::Step step, int error_number) {
  return std::unexpected(FileReadError{step, FileReadError::Cause::System, error_number});
}

std::unexpected<FileReadError> not_regular_file() {
  return std::unexpected(FileReadError{FileReadError::Step::Open, FileReadError::Cause::NotRegularFile});
}

// Neither a regular file nor a directory: a FIFO, a socket or a device. A directory is left to
// fail on reading, as the system has it.
bool is_other_kind(const struct stat& status) { return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode); }

// Where a file's size is not known ahead (files of /proc say 0), the buffer grows from this.
constexpr std::size_t unknown_size_step = 64 * 1024;

}  // namespace

std::string display_text(const FileReadError& error) {
  switch (error.cause) {
    case FileReadError::Cause::NotRegularFile:
      return "not a regular file";
    case FileReadError::Cause::TooLarge:
      return os_error_text(EFBIG);
    case FileReadError::Cause::System:
      break;
  }
  return os_error_text(error.error_number);
}

std::string file_failure_text(FileReadError::Step step, std::string_view path, std::string_view description) {
  const char* action = step == FileReadError::Step::Open ? "open" : "read from";
  return fmt::format("failed to {} file `{}`: {}", action, replace_invalid_utf8(path), description);
}

std::expected<std::string, FileReadError> read_whole_file(const std::filesystem::path& path, std::size_t size_limit) {
  using Step = FileReadError::Step;
  if (path.native().find('\0') != std::string::npos) {
    return system_failure(Step::Open, EINVAL);
  }
  // Opening a FIFO without a writer would wait for one; without blocking it opens at once, and
  // the status below turns it away before anything is read.
  int descriptor = 0;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    // A socket cannot be opened at all; it is named for what it is, as a FIFO is.
    const int open_error = errno;
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && is_other_kind(status)) {
      return not_regular_file();
    }
    return system_failure(Step::Open, open_error);
  }
  const FileDescriptor file{descriptor};

  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    return system_failure(Step::Open, errno);
  }
  if (is_other_kind(status)) {
    return not_regular_file();
  }
  const auto stated_size = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
  if (stated_size > size_limit) {
    return std::unexpected(FileReadError{Step::Read, FileReadError::Cause::TooLarge});
  }

  // One byte beyond the stated size, so that the end of the file shows without a second buffer.
  std::string content(stated_size + 1, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) {
      if (filled > size_limit) {
        return std::unexpected(FileReadError{Step::Read, FileReadError::Cause::TooLarge});
      }
      content.resize(std::min(size_limit + 1, std::max(2 * filled, unknown_size_step)));
    }
    const ssize_t count = ::read(file.get(), content.data() + filled, content.size() - filled);
    if (count == 0) {
      content.resize(filled);
      return content;
    }
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return system_failure(Step::Read, errno);
    }
    filled += static_cast<std::size_t>(count);
  }
}

}  // namespace directory
