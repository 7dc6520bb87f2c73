// Waiting on a socket in the test bed's scripted servers.
#pragma once

#include <atomic>
#include <chrono>

namespace testbed {

// Polls `descriptor` for `events` in short slices, so that `stopping` and `deadline` are noticed
// promptly; false when either comes first or the poll fails.
bool wait_ready(int descriptor, short events, const std::atomic<bool>& stopping,
                std::chrono::steady_clock::time_point deadline);

}  // namespace testbed
