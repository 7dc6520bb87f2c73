// Runs a piece of a test in a forked child, for what changes the whole process (the installed
// logging facility, the runtime, the user id, the exit), so that the test program itself stays as
// it was. The child's standard output and error are captured; a child that outlives its time
// limit is killed and the test fails, rather than waiting for ctest's own limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testbed {

// What the child's standard output is: a pipe read by the parent, or a stream whose writes fail.
enum class ForkedOutput { Captured, Closed, Full, BrokenPipe };

struct ForkOptions {
  // Applied after DIRECTORY_LOG and NO_COLOR have been removed; no value removes the variable.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment = {};
  ForkedOutput output = ForkedOutput::Captured;
  // Taken by the child before the body runs, which needs root.
  std::optional<uid_t> user_id = std::nullopt;
  std::chrono::milliseconds time_limit = std::chrono::seconds(30);
};

struct ForkedOutcome {
  int exit_status = -1;  // -1 when the child did not exit on its own
  int signal = 0;        // the signal that ended it, if one did
  std::string out;
  std::string err;
  std::string result;  // what a body run by run_forked_for_text returned
};

// "nobody": the user a root test run becomes to meet permission checks.
inline constexpr uid_t nobody_user_id = 65534;

// The body's return value is the child's exit status. A body that throws ends the child with
// status 4; it never returns into the test runner.
ForkedOutcome run_forked(const std::function<int()>& body, const ForkOptions& options = {});

// For a body whose outcome is a text: it comes back in `result`, and the child exits with 0.
ForkedOutcome run_forked_for_text(const std::function<std::string()>& body, const ForkOptions& options = {});

}  // namespace testbed
