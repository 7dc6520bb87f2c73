// The CPU time a process has used so far, as the kernel accounts it in /proc.
#pragma once

#include <sys/types.h>

namespace bench {

// User and system time of all the threads of `pid`, in seconds, at the kernel's clock tick.
// Throws a testbed::Failure when the process is gone.
double process_cpu_seconds(pid_t pid);

}  // namespace bench
