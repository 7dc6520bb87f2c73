// Starting other programs: the tools the fixture drives (openssl, slapadd, slapd, ldapadd) and the
// programs under test. Children get exactly the environment and file descriptors given here.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testbed {

// How a child's standard output is connected. `SlowNonBlocking` is captured through a pipe of one
// page that is non-blocking on the child's side and read only when it is full (or the child has
// ended), as a parent that set O_NONBLOCK and reads slowly would have it: the child meets a full
// pipe with every page it writes.
enum class StandardOutput { Captured, Closed, DevFull, SlowNonBlocking };

namespace detail {

struct MountPlan;

struct ChildSpec {
  std::vector<std::string> argv;  // argv[0] is the path of the executable
  std::vector<std::string> environment;  // "NAME=value" entries, nothing else
  std::filesystem::path working_directory;  // empty: the caller's
  int stdin_fd = -1;   // -1: /dev/null
  int stdout_fd = -1;  // -1: closed
  int stderr_fd = -1;  // -1: closed
  bool new_session = false;  // otherwise a process group of its own
  const MountPlan* private_mounts = nullptr;
};

// Forks and executes. The descriptors given stay open in the caller.
pid_t spawn(const ChildSpec& spec);

struct Completed {
  std::string out;
  std::string err;
  int wait_status = 0;
  bool timed_out = false;
};

// Runs a child to its end, capturing standard error and, when `standard_output` says so, standard
// output. After `time_limit` its whole process group is killed and `timed_out` is set.
Completed run_to_completion(ChildSpec spec, StandardOutput standard_output,
                            std::chrono::milliseconds time_limit);

// Waits up to `grace` for the child to end after SIGTERM, then kills it. Returns its wait status.
int terminate(pid_t pid, std::chrono::milliseconds grace);

// The wait status if the child has ended, without waiting.
std::optional<int> poll_exit(pid_t pid);

// "exit status N" or "killed by signal N".
std::string describe_wait_status(int wait_status);

}  // namespace detail
}  // namespace testbed
