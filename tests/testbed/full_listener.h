// A TCP listener on loopback that never lets a connect complete: its accept queue is kept full
// by connections it never accepts, so the kernel drops every further SYN and the client waits
// as it would for a host that does not answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testbed {

class FullListener {
 public:
  // Throws std::runtime_error when the kernel still completes connects with the queue full:
  // then no test could rely on a connect that hangs.
  FullListener();
  ~FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  std::uint16_t port() const { return port_; }
  // "ldap://127.0.0.1:<port>".
  std::string url() const;

 private:
  void release();

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace testbed
