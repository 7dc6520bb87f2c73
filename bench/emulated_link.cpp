/*
 * Builds and tears down two network namespaces whose switches are joined by a wire with delay and
 * loss. The constructor starts one switch per namespace, waits for their control files and taps,
 * then sets addresses, routes and neighbours from inside each namespace. join starts or replaces
 * the wire and waits for a TCP connection across it, so a server must already be listening. The
 * child processes share the read end of one pipe as standard input, and their logs lie in the
 * object's temporary directory beside the switches' own directories.
 */
#include "bench/emulated_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "testbed/child_process.h"
#include "testbed/failure.h"
#include "testbed/tools.h"

namespace bench {

namespace {

using namespace std::chrono_literals;

constexpr const char* ip_program = "/usr/sbin/ip";
constexpr const char* switch_program = "/usr/bin/vde_switch";
constexpr const char* wire_program = "/usr/bin/wirefilter";
// Both sides can use the same name because interface names are separate in each network namespace.
constexpr const char* tap = "tap0";
constexpr const char* server_address = "127.0.0.1";
constexpr const char* client_address = "127.0.0.2";
constexpr const char* server_mac = "02:00:00:00:00:01";
constexpr const char* client_mac = "02:00:00:00:00:02";
constexpr auto start_limit = 10s;
constexpr auto stop_grace = std::chrono::milliseconds(2000);

// Changes the network namespace the calling thread is in, so the constructor calls it with an
// InNamespace in scope.
void ip(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), ip_program);
  testbed::detail::run_tool(arguments);
}

template <class Ready>
void wait_until(Ready ready, const std::string& what) {
  // The deadline is looked at between attempts, so a condition that blocks can overrun it by its
  // own length, about a second for connects.
  const auto deadline = std::chrono::steady_clock::now() + start_limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw testbed::Failure("the emulated link: " + what + " did not come up in time");
    }
    std::this_thread::sleep_for(5ms);
  }
}

// One address on the tap, the other side's address routed to it with that side's MAC fixed, so
// that nothing has to be resolved. 127.0.0.0/8 on an interface other than lo needs route_localnet.
void configure(const char* own_mac, const char* peer_address, const char* peer_mac) {
  // This setting belongs to a network namespace, so each side has to write its own.
  testbed::write_file("/proc/sys/net/ipv4/conf/all/route_localnet", "1\n");
  ip({"link", "set", tap, "address", own_mac, "up"});
  // The kernel refuses a route through an interface that is down, so the link is brought up first.
  ip({"route", "add", std::string(peer_address) + "/32", "dev", tap});
  ip({"neigh", "add", peer_address, "lladdr", peer_mac, "dev", tap, "nud", "permanent"});
}

bool connects(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // On Linux the send timeout also bounds connect. An attempt whose frames are lost gives up after
  // a second, and wait_until tries again with a new socket.
  const timeval limit{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, server_address, &address.sin_addr);
  const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace

std::string LinkShape::name() const {
  // The delay is held per direction and shown doubled: one_way_ms = 25 reads "50 ms round trip".
  std::string text = fmt::format("{} ms round trip", 2 * one_way_ms);
  if (loss_percent > 0) {
    text += fmt::format(", {}% loss", loss_percent);
  }
  return text;
}

EmulatedLink::EmulatedLink() : dir_("bench-link") {
  int ends[2];
  // Nothing is written to this pipe. Close-on-exec keeps the write end out of the children, so
  // they see end of input when this process ends, even if the destructor does not run.
  if (pipe2(ends, O_CLOEXEC) != 0) {
    testbed::throw_system_failure("pipe2");
  }
  input_ = ends[0];
  input_writer_ = ends[1];
  server_switch_ = start_in(&server_side_, {switch_program, "-s", (dir_ / "server").string(), "-t", tap}, "server-switch");
  client_switch_ = start_in(&client_side_, {switch_program, "-s", (dir_ / "client").string(), "-t", tap}, "client-switch");
  wait_until([this] { return std::filesystem::exists(dir_ / "server" / "ctl") && std::filesystem::exists(dir_ / "client" / "ctl"); },
             "the switches");
  {
    const InNamespace in(server_side_);
    wait_until([] { return if_nametoindex(tap) != 0; }, "the server's tap");
    // lo keeps 127.0.0.1 alone: the rest of 127.0.0.0/8 is the client's side.
    ip({"link", "set", "lo", "up"});
    ip({"addr", "del", "127.0.0.1/8", "dev", "lo"});
    ip({"addr", "add", "127.0.0.1/32", "dev", "lo"});
    configure(server_mac, client_address, client_mac);
  }
  {
    const InNamespace in(client_side_);
    wait_until([] { return if_nametoindex(tap) != 0; }, "the client's tap");
    ip({"addr", "add", std::string(client_address) + "/32", "dev", tap});
    configure(client_mac, server_address, server_mac);
  }
}

EmulatedLink::~EmulatedLink() {
  // The wire goes before the switches it is attached to; a pid still at -1 was not started.
  for (const pid_t pid : {wire_, client_switch_, server_switch_}) {
    if (pid > 0) {
      testbed::detail::terminate(pid, stop_grace);
    }
  }
  close(input_writer_);
  close(input_);
}

void EmulatedLink::join(const LinkShape& shape, int port) {
  if (wire_ > 0) {
    testbed::detail::terminate(wire_, stop_grace);
  }
  // The wire belongs to neither side: it reaches both switches through their directories, so it is
  // given no namespace.
  wire_ = start_in(nullptr,
                   {wire_program, "-v", (dir_ / "server").string() + ":" + (dir_ / "client").string(), "-d",
                    std::to_string(shape.one_way_ms), "-l", std::to_string(shape.loss_percent)},
                   "wire");
  const InNamespace in(client_side_);
  wait_until([port] { return connects(port); }, "a connection over the wire");
}

pid_t EmulatedLink::start_in(const NetworkNamespace* space, const std::vector<std::string>& argv, std::string_view log) {
  // Truncates, so after another join the log named "wire" holds the output of the latest wire
  // alone.
  const int output = open((dir_ / log).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  testbed::detail::ChildSpec spec;
  spec.argv = argv;
  spec.environment = {std::string("PATH=") + testbed::detail::kSearchPath};
  spec.stdin_fd = input_;
  spec.stdout_fd = output;
  spec.stderr_fd = output;
  const pid_t pid = spawn_in(space, spec);
  // The child has its own copy of the descriptor by now; keeping ours would leak one with each
  // start.
  close(output);
  return pid;
}

}  // namespace bench
