// Writing a list of parts whole through a gathering write call, whatever short writes and
// interruptions the call hands back. The call is a parameter so that tests can script what a
// blocking pipe never does; the output writer passes writev on standard output.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <expected>
#include <span>

#include "directory/log/log.h"

namespace directory::log {

// `write_parts(parts, count)` follows writev: the number of bytes written, or -1 with errno set.
// An interrupted call is made again; any other failure ends the writing with its error number,
// after the bytes that were written already.
template <class WriteParts>
std::expected<void, OutputWriteError> write_whole(std::span<iovec> parts, WriteParts&& write_parts) {
  std::size_t next = 0;  // the first part not yet written whole
  for (;;) {
    while (next < parts.size() && parts[next].iov_len == 0) {
      ++next;
    }
    if (next == parts.size()) {
      return {};
    }
    const ssize_t written = write_parts(&parts[next], static_cast<int>(parts.size() - next));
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
