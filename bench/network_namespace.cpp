/*
 * Moves the calling thread between network namespaces by descriptor: creating one puts the thread
 * back where it was, and a child spawned under the scoped guard inherits the chosen namespace.
 */
#include "bench/network_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "testbed/failure.h"

namespace bench {

namespace {

int current_namespace() {
  // A namespace belongs to a thread here, as setns and unshare move only the caller; /proc/self
  // would name the main thread's.
  const int fd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    testbed::throw_system_failure("open /proc/thread-self/ns/net");
  }
  return fd;
}

void enter(int fd) {
  if (setns(fd, CLONE_NEWNET) != 0) {
    testbed::throw_system_failure("setns");
  }
}

}  // namespace

NetworkNamespace::NetworkNamespace() {
  const int previous = current_namespace();
  if (unshare(CLONE_NEWNET) != 0) {
    close(previous);
    testbed::throw_system_failure("unshare CLONE_NEWNET (the link needs root)");
  }
  // Taken while the thread is still inside: once it leaves, this descriptor keeps the namespace
  // alive.
  fd_ = current_namespace();
  enter(previous);
  close(previous);
}

NetworkNamespace::~NetworkNamespace() { close(fd_); }

InNamespace::InNamespace(const NetworkNamespace& space) : previous_(current_namespace()) { enter(space.fd()); }

InNamespace::~InNamespace() {
  setns(previous_, CLONE_NEWNET);
  close(previous_);
}

pid_t spawn_in(const NetworkNamespace* space, const testbed::detail::ChildSpec& spec) {
  if (space == nullptr) {
    return testbed::detail::spawn(spec);
  }
  const InNamespace in(*space);
  return testbed::detail::spawn(spec);
}

}  // namespace bench
