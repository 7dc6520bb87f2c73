#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>

#include "directory/log/log.h"
#include "directory/os_error.h"

namespace directory::log {
namespace {

std::mutex output_lock;

}  // namespace

std::string display_text(const OutputWriteError& error) { return os_error_text(error.error_number); }

std::expected<void, OutputWriteError> write_output(std::string_view bytes) {
  std::lock_guard lock(output_lock);
  while (!bytes.empty()) {
    const auto written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(OutputWriteError{errno});
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, OutputWriteError> write_output(std::string_view bytes, std::string_view more) {
  std::lock_guard lock(output_lock);
  std::array<iovec, 2> parts{{{const_cast<char*>(bytes.data()), bytes.size()},
                              {const_cast<char*>(more.data()), more.size()}}};
  std::size_t next = 0;  // the first part not yet written whole
  for (;;) {
    while (next < parts.size() && parts[next].iov_len == 0) {
      ++next;
    }
    if (next == parts.size()) {
      return {};
    }
    const auto written = ::writev(STDOUT_FILENO, &parts[next], static_cast<int>(parts.size() - next));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(OutputWriteError{errno});
    }
    for (auto left = static_cast<std::size_t>(written); left > 0; ++next) {
      const std::size_t taken = std::min(left, parts[next].iov_len);
      parts[next].iov_base = static_cast<char*>(parts[next].iov_base) + taken;
      parts[next].iov_len -= taken;
      left -= taken;
      if (parts[next].iov_len > 0) {
        break;
      }
    }
  }
}

}  // namespace directory::log
