#include "testbed/server_process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "testbed/child_process.h"
#include "testbed/failure.h"
#include "testbed/files.h"
#include "testbed/private_mounts.h"
#include "testbed/tools.h"

namespace testbed::detail {

namespace {

constexpr int kStartAttempts = 10;
constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr auto kStopGrace = std::chrono::seconds(10);

class Socket {
 public:
  explicit Socket(int domain) : fd_(socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) {
      throw_system_failure("socket");
    }
  }
  ~Socket() { close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Both ports are held at once so that they differ; they are free again when the server binds them,
// and if someone else takes one first, the server fails and is started again.
std::pair<int, int> pick_free_ports() {
  Socket first(AF_INET);
  Socket second(AF_INET);
  int ports[2] = {0, 0};
  const Socket* sockets[2] = {&first, &second};
  for (int index = 0; index < 2; ++index) {
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (bind(sockets[index]->fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(sockets[index]->fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw_system_failure("finding a free port");
    }
    ports[index] = ntohs(address.sin_port);
  }
  return {ports[0], ports[1]};
}

bool accepts_tcp(int port) {
  Socket socket(AF_INET);
  const sockaddr_in address = loopback(port);
  return connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

bool accepts_unix(const std::filesystem::path& path) {
  Socket socket(AF_UNIX);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::string output_tail(const std::filesystem::path& output) {
  const std::string text = read_file(output);
  constexpr std::size_t kShown = 4000;
  return text.size() <= kShown ? text : text.substr(text.size() - kShown);
}

}  // namespace

std::string ldapi_url_for(const std::filesystem::path& socket) {
  std::string url = "ldapi://";
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : socket.string()) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      url += c;
    } else {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0x0F];
    }
  }
  return url;
}

ServerProcess::ServerProcess(const ServerLaunch& launch) : owner_(getpid()) {
  if (launch.ldapi_socket.string().size() >= sizeof(sockaddr_un::sun_path)) {
    throw Failure("socket path too long for ldapi: " + launch.ldapi_socket.string());
  }
  // The servers look up the machine's own name at start. The files of the view are needed only
  // until the server has set it up, long before it accepts connections.
  const TempDir scratch("testbed-server");
  const MountPlan names = plan_private_name_service(scratch.path().string());
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    const auto [ldap_port, ldaps_port] = pick_free_ports();
    const int output_fd = open(launch.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output_fd < 0) {
      throw_system_failure("open " + launch.output.string());
    }
    ChildSpec spec;
    spec.argv = launch.command(ldap_port, ldaps_port);
    spec.environment = tool_environment();
    spec.stdout_fd = output_fd;
    spec.stderr_fd = output_fd;
    spec.private_mounts = &names;
    const pid_t pid = spawn(spec);
    close(output_fd);
    if (!launch.pid_file.empty()) {
      write_file(launch.pid_file, std::to_string(pid) + "\n");
    }

    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (true) {
      if (const std::optional<int> status = poll_exit(pid)) {
        const std::string tail = output_tail(launch.output);
        if (tail.find(launch.port_taken) != std::string::npos && attempt < kStartAttempts) {
          break;
        }
        throw Failure(launch.name + " ended at start with " + describe_wait_status(*status) + ":\n" + tail);
      }
      // Both servers bind all their listeners before they accept on any, so ldaps is ready too;
      // a probe there would only leave a failed handshake in the log.
      if (accepts_tcp(ldap_port) && accepts_unix(launch.ldapi_socket)) {
        pid_ = pid;
        ldap_port_ = ldap_port;
        ldaps_port_ = ldaps_port;
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        terminate(pid, kStopGrace);
        throw Failure(launch.name + " did not accept connections in time:\n" + output_tail(launch.output));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  throw Failure(launch.name + " found no free ports");
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0 && getpid() == owner_) {
    terminate(pid_, kStopGrace);
  }
}

Watchdog::Watchdog(const std::vector<std::filesystem::path>& removed, const std::filesystem::path& pid_file)
    : owner_(getpid()) {
  // A socket rather than a pipe, so that saying goodbye to a shell that is gone already cannot
  // raise SIGPIPE in the test process.
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    throw_system_failure("socketpair");
  }
  // Only end of input without the word "done" means that the test process died.
  const char* script =
      "read -r word; [ \"$word\" = done ] && exit 0; "
      "if pid=$(cat \"$1\" 2>/dev/null) && [ -n \"$pid\" ]; then "
      "kill -KILL \"$pid\" 2>/dev/null; "
      // Dead is enough: nobody may reap the zombie soon, now that its parent is gone.
      "i=0; while state=$(cut -d \" \" -f 3 /proc/\"$pid\"/stat 2>/dev/null) && [ \"$state\" != Z ] "
      "&& [ $i -lt 100 ]; do sleep 0.02; i=$((i + 1)); done; "
      "fi; "
      "shift; rm -rf -- \"$@\"";
  ChildSpec spec;
  spec.argv = {kShell, "-c", script, "testbed-watchdog", pid_file.string()};
  for (const std::filesystem::path& path : removed) {
    spec.argv.push_back(path.string());
  }
  spec.environment = tool_environment();
  spec.stdin_fd = fds[0];
  spec.new_session = true;
  try {
    shell_ = spawn(spec);
  } catch (...) {
    close(fds[0]);
    close(fds[1]);
    throw;
  }
  close(fds[0]);
  socket_ = fds[1];
}

Watchdog::~Watchdog() {
  if (getpid() != owner_) {
    return;
  }
  [[maybe_unused]] const ssize_t sent = send(socket_, "done\n", 5, MSG_NOSIGNAL);
  close(socket_);
  int status = 0;
  while (waitpid(shell_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace testbed::detail
