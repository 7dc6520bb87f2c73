/*
 * Runs a command-line tool to completion in a fixed environment with its own private name-service
 * files, and turns a timeout, a signal or a nonzero exit into a thrown Failure.
 */
#include "testbed/tools.h"

#include <sys/wait.h>

#include "testbed/child_process.h"
#include "testbed/failure.h"
#include "testbed/files.h"
#include "testbed/private_mounts.h"

namespace testbed::detail {

std::vector<std::string> tool_environment() {
  // The explicit std::string is needed because two C strings cannot be joined with +.
  return {std::string("PATH=") + kSearchPath, "LDAPNOINIT=1"};
}

std::string run_tool(const std::vector<std::string>& argv,
                     const std::filesystem::path& working_directory) {
  // libldap looks up the machine's own name for SASL; like every name, it stays out of the resolver.
  const TempDir scratch("testbed-tool");
  const MountPlan names = plan_private_name_service(scratch.path().string());
  ChildSpec spec;
  spec.argv = argv;
  spec.environment = tool_environment();
  spec.working_directory = working_directory;
  // The spec keeps only a pointer, so names and scratch are declared first and outlive the run.
  spec.private_mounts = &names;
  Completed completed = run_to_completion(std::move(spec), StandardOutput::Captured,
                                          std::chrono::minutes(5));
  // WEXITSTATUS is meaningful only after WIFEXITED holds, so the order of these tests matters.
  if (completed.timed_out || !WIFEXITED(completed.wait_status) ||
      WEXITSTATUS(completed.wait_status) != 0) {
    std::string command;
    for (const std::string& argument : argv) {
      // Arguments are joined without quoting, so "a b" reads as two.
      command += (command.empty() ? "" : " ") + argument;
    }
    throw Failure(command + (completed.timed_out ? ": timed out" : "") + ": " +
                  describe_wait_status(completed.wait_status) + "\n" + completed.err);
  }
  // A member is not moved implicitly on return; without std::move the output would be copied.
  return std::move(completed.out);
}

}  // namespace testbed::detail
