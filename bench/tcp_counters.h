// The TCP counters of a process's network namespace: where the server is alone in one, what it
// sent during a run.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace bench {

struct TcpCounters {
  std::int64_t sent_segments = 0;  // OutSegs
  std::int64_t retransmitted = 0;  // RetransSegs
};

// Those of the namespace `pid` is in. Throws a testbed::Failure when they cannot be read.
TcpCounters tcp_counters(pid_t pid);

}  // namespace bench
