// Waiting for an output descriptor that its owner left non-blocking to take more bytes.
#pragma once

namespace directory::log {

// Returns once `fd` can be written to, or has an error or hang-up that the next write reports.
// False, with errno set, only when the wait itself fails.
bool wait_writable(int fd);

}  // namespace directory::log
