/*
 * Builds a temporary directory tree for one run, starts the program against it and turns the wait
 * status into a result. The configuration files are written first, then the `prepare` hook may
 * change them, and only then are the mounts planned, because the plan depends on what the hook
 * left behind. Two helpers derive a setup and a set of credential files from a scenario.
 */
#include "testbed/program_runner.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "testbed/directory.h"
#include "testbed/files.h"
#include "testbed/private_mounts.h"
#include "testbed/tools.h"

namespace testbed {

namespace {

std::string describe_end(const RunResult& result) {
  // Checked first because a program killed for its time limit may also have a signal to report.
  if (result.timed_out) {
    return "killed after its time limit";
  }
  if (result.exit_code) {
    return "exit status " + std::to_string(*result.exit_code);
  }
  return "killed by signal " + std::to_string(result.signal.value_or(0));
}

}  // namespace

std::string RunResult::describe() const {
  return describe_end(*this) + "\n--- standard output ---\n" + out + "\n--- standard error ---\n" + err;
}

RunResult run_program(const std::filesystem::path& program, const ProgramSetup& setup) {
  const TempDir run("testbed-run");
  const ProgramPaths paths{run / "home", run / "etc-ldap", run / "etc-openldap",
                           setup.working_directory.value_or(run / "work")};
  for (const std::filesystem::path& dir : {paths.home, paths.etc_ldap, paths.etc_openldap}) {
    std::filesystem::create_directory(dir);
  }
  // Unlike create_directory above, this also makes missing parents, which a directory named by the
  // setup may need; one that exists already is accepted.
  std::filesystem::create_directories(paths.working_directory);
  if (setup.ldaprc) {
    write_file(paths.home / ".ldaprc", *setup.ldaprc);
  }
  if (setup.ldap_conf) {
    write_file(paths.etc_ldap / "ldap.conf", *setup.ldap_conf);
  }
  if (setup.openldap_conf) {
    write_file(paths.etc_openldap / "ldap.conf", *setup.openldap_conf);
  }
  if (setup.prepare) {
    setup.prepare(paths);
  }

  RunResult result;
  result.working_directory = paths.working_directory;
  detail::ChildSpec spec;
  // Resolved here, against the test's own working directory, because the child runs in another
  // one.
  spec.argv.push_back(std::filesystem::absolute(program).string());
  spec.argv.insert(spec.argv.end(), setup.arguments.begin(), setup.arguments.end());
  spec.environment.push_back(std::string("PATH=") + detail::kSearchPath);
  if (std::holds_alternative<PrivateHome>(setup.home)) {
    result.home = paths.home;
  } else if (const std::string* text = std::get_if<std::string>(&setup.home)) {
    result.home = *text;
  }
  // With `NoHome` the variable is left out and `result.home` stays empty, whereas an empty text
  // still yields "HOME=".
  if (!std::holds_alternative<NoHome>(setup.home)) {
    spec.environment.push_back("HOME=" + result.home.string());
  }
  for (const auto& [name, value] : setup.environment) {
    spec.environment.push_back(name + "=" + value);
  }
  spec.working_directory = paths.working_directory;
  // As a job from cron: no controlling terminal, so nothing the program does can wait for an
  // answer typed at the test's terminal (OpenSSL's pass-phrase prompt opens /dev/tty).
  spec.new_session = true;
  // Emptiness is tested after `prepare` has run, so files the hook puts there make /etc/openldap
  // appear even without `openldap_conf`.
  const detail::MountPlan plan = detail::plan_private_mounts(
      run.path().string(), paths.etc_ldap.string(),
      std::filesystem::is_empty(paths.etc_openldap) ? std::nullopt
                                                    : std::optional(paths.etc_openldap.string()),
      paths.home.string());
  // Only a pointer is handed over, so `plan` has to outlive the run.
  spec.private_mounts = &plan;

  std::array<int, 2> held_input{-1, -1};
  if (setup.standard_input_held_open) {
    // This process keeps the write end open until the run is over, so a read blocks instead of
    // meeting end of input. O_CLOEXEC keeps the program from inheriting that end.
    if (::pipe2(held_input.data(), O_CLOEXEC) != 0) {
      throw std::system_error(errno, std::system_category(), "pipe for standard input");
    }
    spec.stdin_fd = held_input[0];
  }
  detail::Completed completed =
      detail::run_to_completion(std::move(spec), setup.standard_output, setup.time_limit);
  for (const int end : held_input) {
    if (end >= 0) {
      ::close(end);
    }
  }
  result.out = std::move(completed.out);
  result.err = std::move(completed.err);
  result.timed_out = completed.timed_out;
  // At most one of the two is set: an exit with status 3 gives `exit_code` 3, a death by SIGKILL
  // gives `signal` 9.
  if (WIFEXITED(completed.wait_status)) {
    result.exit_code = WEXITSTATUS(completed.wait_status);
  } else if (WIFSIGNALED(completed.wait_status)) {
    result.signal = WTERMSIG(completed.wait_status);
  }
  // The failure is non-fatal, so the caller still receives the result with the output collected so
  // far.
  if (result.timed_out) {
    ADD_FAILURE() << program.string() << " ran longer than " << setup.time_limit.count()
                  << " s and was killed\n"
                  << result.describe();
  }
  return result;
}

ProgramSetup setup_for(const Scenario& scenario, const std::string& url) {
  ProgramSetup setup;
  // The credentials are named by path and not copied, so the scenario's files must still exist
  // when the program runs.
  setup.ldaprc = "TLS_CACERT " + scenario.ca_cert.string() + "\nTLS_CERT " +
                 scenario.client_cert.string() + "\nTLS_KEY " + scenario.client_key.string() + "\n";
  setup.ldap_conf = "URI " + url + "\n";
  return setup;
}

// `dir` must exist already; files with these three names in it are overwritten.
void copy_credentials(const Scenario& scenario, const std::filesystem::path& dir) {
  const auto copy = [&](const std::filesystem::path& from, const char* name) {
    std::filesystem::copy_file(from, dir / name, std::filesystem::copy_options::overwrite_existing);
  };
  copy(scenario.ca_cert, "ca.crt");
  copy(scenario.client_cert, "client.crt");
  copy(scenario.client_key, "client.key");
}

}  // namespace testbed
