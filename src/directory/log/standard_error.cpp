/*
 * Each pass drops from the view what write accepted, so a short write resumes at the first byte
 * not yet written.
 */
#include "directory/log/standard_error.h"

#include <unistd.h>

#include <cerrno>

namespace directory::log {

void write_standard_error(std::string_view text) {
  while (!text.empty()) {
    const auto written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace directory::log
