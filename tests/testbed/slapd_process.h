// One running slapd: started in the foreground on free loopback ports with its log in a file, and
// stopped again whatever happens to the test process.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace testbed::detail {

class SlapdProcess {
 public:
  // Starts slapd with the configuration in `config_dir`, listening on ldap and ldaps ports of
  // 127.0.0.1 and on `ldapi_socket`, with the stats log level on standard error into `log`. Free
  // ports are found by binding port 0; when slapd loses one to another process in the meantime it
  // is started again on new ones. Returns once all three listeners accept connections.
  SlapdProcess(const std::filesystem::path& config_dir, const std::filesystem::path& ldapi_socket,
               const std::filesystem::path& log);
  ~SlapdProcess();  // SIGTERM, then SIGKILL after a grace period
  SlapdProcess(const SlapdProcess&) = delete;
  SlapdProcess& operator=(const SlapdProcess&) = delete;

  pid_t pid() const { return pid_; }
  int ldap_port() const { return ldap_port_; }
  int ldaps_port() const { return ldaps_port_; }

 private:
  pid_t pid_ = -1;
  int ldap_port_ = 0;
  int ldaps_port_ = 0;
  pid_t owner_;
};

// A shell in a session of its own that kills slapd (found through its pid file) and removes the
// server's directory as soon as the test process ends without having said goodbye: a crash, an
// abort, a kill on time-out. Made before slapd starts, so that nothing escapes it.
class Watchdog {
 public:
  Watchdog(const std::filesystem::path& dir, const std::filesystem::path& pid_file);
  ~Watchdog();  // tells the shell that the process is cleaning up itself, and waits for it
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  int socket_ = -1;
  pid_t shell_ = -1;
  pid_t owner_;
};

// "ldapi://" and the socket path with everything but unreserved characters percent-encoded.
std::string ldapi_url_for(const std::filesystem::path& socket);

}  // namespace testbed::detail
