// One running directory server: started in the foreground on free loopback ports with its output in
// a file, and stopped again whatever happens to the test process.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testbed::detail {

struct ServerLaunch {
  std::string name;  // for messages: "slapd", "ns-slapd"
  // The command line for the two TCP ports; it may also write the configuration that names them.
  std::function<std::vector<std::string>(int ldap_port, int ldaps_port)> command;
  std::filesystem::path ldapi_socket;
  std::filesystem::path output;  // standard output and error, truncated at each attempt
  std::string port_taken;        // what the output says when a port was taken in the meantime
  // Written with the server's pid as soon as it runs, for the watchdog; none when the server
  // writes one itself.
  std::filesystem::path pid_file{};
};

class ServerProcess {
 public:
  // Starts the server, which listens on ldap and ldaps ports of 127.0.0.1 and on the ldapi socket.
  // Free ports are found by binding port 0; when the server loses one to another process in the
  // meantime it is started again on new ones. Returns once the ldap and ldapi listeners accept
  // connections.
  explicit ServerProcess(const ServerLaunch& launch);
  ~ServerProcess();  // SIGTERM, then SIGKILL after a grace period
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  int ldap_port() const { return ldap_port_; }
  int ldaps_port() const { return ldaps_port_; }

 private:
  pid_t pid_ = -1;
  int ldap_port_ = 0;
  int ldaps_port_ = 0;
  pid_t owner_;
};

// A shell in a session of its own that kills the server (found through its pid file) and removes
// `removed` (the server's directory first) as soon as the test process ends without having said
// goodbye: a crash, an abort, a kill on time-out. Made before the server starts, so that nothing
// escapes it.
class Watchdog {
 public:
  Watchdog(const std::vector<std::filesystem::path>& removed, const std::filesystem::path& pid_file);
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
