// The listening socket and the waits of the test bed's scripted servers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace testbed {

struct LoopbackListener {
  int descriptor = -1;
  std::uint16_t port = 0;
};

// Listens on 127.0.0.1 at a free port for one connection; throws std::system_error with `who`.
LoopbackListener listen_on_loopback(const char* who);

// Polls `descriptor` for `events` in short slices, so that `stopping` and `deadline` are noticed
// promptly; false when either comes first or the poll fails.
bool poll_until(int descriptor, short events, const std::atomic<bool>& stopping,
                std::chrono::steady_clock::time_point deadline);

}  // namespace testbed
