// Where the benchmarked programs run: the test bed's private /etc/ldap and home directory holding
// the OpenLDAP client configuration for one scenario and URL, so that ours and the references
// find the same server, CA and client certificate. A small launcher lives there for the sandbox's
// lifetime and starts each run, so that no run pays for setting up the private mounts, and no
// run's peak memory counts the pages of the bench process it was forked from.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

#include "bench/network_namespace.h"
#include "testbed/directory.h"
#include "testbed/files.h"
#include "testbed/private_mounts.h"

namespace bench {

// One run as the kernel accounts it.
struct Measurement {
  double wall_seconds = 0;  // from the fork to the reaped exit
  double user_seconds = 0;
  double system_seconds = 0;
  double peak_resident_mib = 0;  // ru_maxrss
  double server_cpu_seconds = 0;  // slapd's user and system time while the run lasted
  // TCP segments sent and retransmitted in slapd's network namespace while the run lasted: slapd's
  // own where it is alone there.
  double server_segments = 0;
  double server_retransmits = 0;

  double cpu_seconds() const { return user_seconds + system_seconds; }
};

class Sandbox {
 public:
  // The runs go to `url` from the network namespace `client_side`, or from the bench's own.
  Sandbox(const testbed::Scenario& scenario, const std::string& url, const NetworkNamespace* client_side = nullptr);
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Runs `argv` (the executable's path first) to its end with standard output going to `output`
  // (/dev/null for the timed runs). Throws a testbed::Failure with the program's standard error
  // unless it exits with status 0.
  Measurement run(const std::vector<std::string>& argv, const std::filesystem::path& output) const;

  // A file of this sandbox, for keeping a run's output.
  std::filesystem::path file(std::string_view name) const { return dir_ / name; }
  // slapd's log, one line per operation.
  const std::filesystem::path& server_log() const { return server_log_; }

 private:
  testbed::TempDir dir_;
  std::filesystem::path server_log_;
  pid_t server_;
  testbed::detail::MountPlan mounts_;
  pid_t launcher_ = -1;
  std::FILE* requests_ = nullptr;
  std::FILE* answers_ = nullptr;
};

}  // namespace bench
