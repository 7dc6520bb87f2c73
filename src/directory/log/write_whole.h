// Writing a list of parts whole through a gathering write call, whatever short writes,
// interruptions and full non-blocking outputs the call hands back. The call and the wait for a
// writable output are parameters so that tests can script them; the output writers pass writev
// and `wait_writable` on standard output or standard error.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include "directory/log/log.h"

namespace directory::log {

// `write_parts(parts, count)` follows writev: the number of bytes written, or -1 with errno set.
// An interrupted call is made again. A call that would block (an output that its owner made
// non-blocking and a reader that is slow) is made again once `wait_writable()` returns true;
// false, with errno set, ends the writing. Any other failure ends the writing with its error
// number, after the bytes that were written already.
template <class WriteParts, class WaitWritable>
std::expected<void, OutputWriteError> write_whole(std::span<iovec> parts, WriteParts&& write_parts,
                                                  WaitWritable&& wait_writable) {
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
      if (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_writable())) {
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

// As many parts as writev takes in one call (IOV_MAX on Linux).
inline constexpr std::size_t pieces_per_write = 1024;

// Writes the pieces that `pieces` hands out, a batch at a time, each batch whole with
// `write_whole`. The first failure ends the writing; no further batch is asked for.
template <class WriteParts, class WaitWritable>
std::expected<void, OutputWriteError> write_pieces(const PieceSource& pieces, WriteParts&& write_parts,
                                                   WaitWritable&& wait_writable) {
  std::array<std::string_view, pieces_per_write> batch;
  std::array<iovec, pieces_per_write> parts;
  for (;;) {
    const std::size_t count = pieces(batch);
    for (std::size_t index = 0; index < count; ++index) {
      parts[index] = {const_cast<char*>(batch[index].data()), batch[index].size()};
    }
    if (auto written = write_whole(std::span(parts).first(count), write_parts, wait_writable); !written) {
      return written;
    }
    if (count < batch.size()) {
      return {};
    }
  }
}

}  // namespace directory::log
