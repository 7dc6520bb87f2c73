// A TCP listener on loopback that never accepts a connection, so nothing is ever read or sent. With
// its queue open the kernel completes each connect and the client then waits for a server that says
// nothing; with the queue kept full by connections of its own, the kernel drops every further SYN
// and the client waits as it would for a host that does not answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testbed {

enum class AcceptQueue { Open, Full };

class SilentListener {
 public:
  // Throws std::runtime_error when the kernel still completes connects with the queue full: then no
  // test could rely on a connect that hangs.
  explicit SilentListener(AcceptQueue queue);
  ~SilentListener();
  SilentListener(const SilentListener &) = delete;
  SilentListener &operator=(const SilentListener &) = delete;

  std::uint16_t port() const { return port_; }
  // "<scheme>://127.0.0.1:<port>".
  std::string url(const std::string &scheme = "ldap") const;

 private:
  void release();

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace testbed
