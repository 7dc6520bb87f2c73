// Network namespaces of the bench's own, held by descriptors, so that they end with the process.
#pragma once

#include <sys/types.h>

#include "testbed/child_process.h"

namespace bench {

class NetworkNamespace {
 public:
  // A new namespace with nothing in it, not even a loopback interface that is up.
  NetworkNamespace();
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_;
};

// While it lives, the calling thread is in `space`, and so is every process it starts.
class InNamespace {
 public:
  explicit InNamespace(const NetworkNamespace& space);
  ~InNamespace();
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;

 private:
  int previous_;
};

// Starts `spec` in `space`, or where the caller is when there is none.
pid_t spawn_in(const NetworkNamespace* space, const testbed::detail::ChildSpec& spec);

}  // namespace bench
