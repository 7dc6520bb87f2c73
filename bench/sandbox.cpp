/*
 * Prepares private configuration directories and starts one launcher process, connected by two
 * pipes. Each run sends it a request of NUL-terminated strings, waits for five numbers in answer,
 * and reads the server's CPU time and TCP counters on both sides of that exchange to report the
 * differences. The pipes are shared by all runs and answers carry no identifier, so runs on one
 * sandbox must not overlap.
 */
#include "bench/sandbox.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/process_cpu.h"
#include "bench/tcp_counters.h"
#include "testbed/child_process.h"
#include "testbed/failure.h"
#include "testbed/tools.h"

namespace bench {

namespace {

std::FILE* open_pipe_end(int fd, const char* mode) {
  std::FILE* stream = fdopen(fd, mode);
  if (stream == nullptr) {
    testbed::throw_system_failure("fdopen");
  }
  return stream;
}

}  // namespace

Sandbox::Sandbox(const testbed::Scenario& scenario, const std::string& url, const NetworkNamespace* client_side)
    : dir_("bench-sandbox"), server_log_(scenario.directory->log_path()), server_(scenario.directory->server_pid()) {
  for (const char* name : {"home", "etc-ldap", "work"}) {
    std::filesystem::create_directory(dir_ / name);
  }
  // OpenLDAP takes TLS_CERT and TLS_KEY only from a user's own file, so they cannot move to
  // ldap.conf.
  testbed::write_file(dir_ / "home" / ".ldaprc", "TLS_CACERT " + scenario.ca_cert.string() + "\nTLS_CERT " +
                                                     scenario.client_cert.string() + "\nTLS_KEY " +
                                                     scenario.client_key.string() + "\n");
  testbed::write_file(dir_ / "etc-ldap" / "ldap.conf", "URI " + url + "\n");
  mounts_ = testbed::detail::plan_private_mounts(dir_.path().string(), (dir_ / "etc-ldap").string(), std::nullopt,
                                                 (dir_ / "home").string());

  int to_launcher[2];
  int from_launcher[2];
  // Close-on-exec keeps the bench's ends out of programs it starts; a stray copy of the write end
  // would hide the end of input from the launcher.
  if (pipe2(to_launcher, O_CLOEXEC) != 0 || pipe2(from_launcher, O_CLOEXEC) != 0) {
    testbed::throw_system_failure("pipe2");
  }
  const int errors = open((dir_ / "launcher.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  testbed::detail::ChildSpec spec;
  spec.argv = {BENCH_LAUNCHER};
  spec.environment = {std::string("PATH=") + testbed::detail::kSearchPath, "HOME=" + (dir_ / "home").string()};
  spec.working_directory = dir_ / "work";
  spec.private_mounts = &mounts_;
  spec.stdin_fd = to_launcher[0];
  spec.stdout_fd = from_launcher[1];
  spec.stderr_fd = errors;
  launcher_ = spawn_in(client_side, spec);
  // If the bench kept the write end of the answers, a dead launcher would leave run() blocked
  // instead of at end of file.
  close(to_launcher[0]);
  close(from_launcher[1]);
  close(errors);
  requests_ = open_pipe_end(to_launcher[1], "w");
  answers_ = open_pipe_end(from_launcher[0], "r");
}

Sandbox::~Sandbox() {
  // The end of its input ends the launcher.
  std::fclose(requests_);
  std::fclose(answers_);
  int status = 0;
  waitpid(launcher_, &status, 0);
}

Measurement Sandbox::run(const std::vector<std::string>& argv, const std::filesystem::path& output) const {
  const std::filesystem::path errors = dir_ / "stderr";
  for (const std::string& part : {output.string(), errors.string()}) {
    // The extra byte is the terminating NUL, so paths and arguments may hold blanks and line
    // feeds.
    std::fwrite(part.c_str(), 1, part.size() + 1, requests_);
  }
  for (const std::string& part : argv) {
    std::fwrite(part.c_str(), 1, part.size() + 1, requests_);
  }
  // One more NUL, an empty string, closes the request; an empty argument would look the same.
  std::fputc('\0', requests_);
  const double server_before = process_cpu_seconds(server_);
  const TcpCounters counters_before = tcp_counters(server_);
  // Flushed after the baselines, so that the server's work for this run falls between the two
  // readings.
  std::fflush(requests_);

  int status = 0;
  long peak_kib = 0;
  Measurement measured;
  if (std::fscanf(answers_, "%d %lf %lf %lf %ld", &status, &measured.wall_seconds, &measured.user_seconds,
                  &measured.system_seconds, &peak_kib) != 5) {
    throw testbed::Failure("the launcher ended:\n" + testbed::read_file(dir_ / "launcher.stderr"));
  }
  // This is a wait status, not an exit code: on Linux, exit code 1 arrives as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw testbed::Failure(argv.front() + " ended with " + testbed::detail::describe_wait_status(status) + ":\n" +
                           testbed::read_file(errors));
  }
  // Linux reports ru_maxrss in KiB, so 51200 becomes 50 MiB.
  measured.peak_resident_mib = static_cast<double>(peak_kib) / 1024;
  measured.server_cpu_seconds = process_cpu_seconds(server_) - server_before;
  const TcpCounters counters_after = tcp_counters(server_);
  measured.server_segments = static_cast<double>(counters_after.sent_segments - counters_before.sent_segments);
  measured.server_retransmits = static_cast<double>(counters_after.retransmitted - counters_before.retransmitted);
  return measured;
}

}  // namespace bench
