// A long link between two network namespaces of the bench's own: in each a vde_switch with a tap
// interface, the switches joined by a wirefilter that delays (and may lose) every frame. The
// server's side has 127.0.0.1, the client's side 127.0.0.2, so the test bed's URLs and server
// certificate hold on the client's side; frames to and from 127.0.0.0/8 leave no namespace but
// these two. This kernel has no netem, hence the switches.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "bench/network_namespace.h"
#include "testbed/files.h"

namespace bench {

struct LinkShape {
  int one_way_ms = 0;       // each direction's delay: the round trip is twice this
  int loss_percent = 0;     // of the frames, each direction

  // "10 ms round trip", "10 ms round trip, 1% loss"
  std::string name() const;
};

class EmulatedLink {
 public:
  // Both namespaces with their switches and addresses, not yet joined.
  EmulatedLink();
  ~EmulatedLink();
  EmulatedLink(const EmulatedLink&) = delete;
  EmulatedLink& operator=(const EmulatedLink&) = delete;

  const NetworkNamespace& server_side() const { return server_side_; }
  const NetworkNamespace& client_side() const { return client_side_; }

  // Joins the switches by a wire of `shape`, in place of the one before, and returns once a
  // connection from the client's side to `port` of the server's side gets through it.
  void join(const LinkShape& shape, int port);

 private:
  pid_t start_in(const NetworkNamespace* space, const std::vector<std::string>& argv, std::string_view log);

  testbed::TempDir dir_;
  NetworkNamespace server_side_;
  NetworkNamespace client_side_;
  int input_ = -1;  // the processes' standard input: they run until it ends
  int input_writer_ = -1;
  pid_t server_switch_ = -1;
  pid_t client_switch_ = -1;
  pid_t wire_ = -1;
};

}  // namespace bench
