#include <unistd.h>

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

}  // namespace directory::log
