/*
 * Hands the text to write_whole as a single part and discards the result; no lock is taken, so
 * texts from two threads can interleave after a short write.
 */
#include "directory/log/standard_error.h"

#include <sys/uio.h>
#include <unistd.h>

#include <array>

#include "directory/log/wait_writable.h"
#include "directory/log/write_whole.h"

namespace directory::log {

void write_standard_error(std::string_view text) {
  std::array<iovec, 1> parts{{{const_cast<char*>(text.data()), text.size()}}};
  (void)write_whole(
      parts, [](const iovec* given, int count) { return ::writev(STDERR_FILENO, given, count); },
      [] { return wait_writable(STDERR_FILENO); });
}

}  // namespace directory::log
