/*
 * Sends bytes to standard output through writev, one caller at a time. Each writer takes
 * output_lock, wraps its text in iovec parts and leaves short or interrupted writes to write_whole
 * or write_pieces. Once a final output has begun, later calls return success without writing.
 */
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <mutex>

#include "directory/log/log.h"
#include "directory/log/wait_writable.h"
#include "directory/log/write_whole.h"
#include "directory/support/os_error.h"

namespace directory::log {
namespace {

std::mutex output_lock;
bool output_finished = false;  // guarded by output_lock

ssize_t write_to_standard_output(const iovec* parts, int count) { return ::writev(STDOUT_FILENO, parts, count); }

bool wait_for_standard_output() { return wait_writable(STDOUT_FILENO); }

// The const_cast only satisfies iovec's type, as writev just reads the bytes. They are borrowed,
// so the text must outlive the write.
iovec part(std::string_view bytes) { return {const_cast<char*>(bytes.data()), bytes.size()}; }

}  // namespace

std::string display_text(const OutputWriteError& error) { return os_error_text(error.error_number); }

std::expected<void, OutputWriteError> write_output(std::string_view bytes) {
  std::lock_guard lock(output_lock);
  if (output_finished) {
    return {};
  }
  std::array<iovec, 1> parts{part(bytes)};
  return write_whole(parts, write_to_standard_output, wait_for_standard_output);
}

std::expected<void, OutputWriteError> write_output(std::string_view bytes, std::string_view more) {
  std::lock_guard lock(output_lock);
  if (output_finished) {
    return {};
  }
  std::array<iovec, 2> parts{part(bytes), part(more)};
  return write_whole(parts, write_to_standard_output, wait_for_standard_output);
}

std::expected<void, OutputWriteError> write_final_output(const PieceSource& pieces) {
  std::lock_guard lock(output_lock);
  if (output_finished) {
    return {};
  }
  // Set before the first piece goes out, so nothing follows a final output even when it fails
  // midway.
  output_finished = true;
  return write_pieces(pieces, write_to_standard_output, wait_for_standard_output);
}

}  // namespace directory::log
