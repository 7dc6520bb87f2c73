#include "testbed/private_name_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>

#include "testbed/child_process.h"
#include "testbed/failure.h"
#include "testbed/files.h"
#include "testbed/private_mounts.h"

namespace testbed {

namespace {

// The child's statuses besides 0, which carry the body's result.
constexpr int kSetupFailed = 2;
constexpr int kBodyThrew = 3;

void write_whole(int descriptor, const std::string& text) {
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return;
    }
    written += static_cast<std::size_t>(count);
  }
}

[[noreturn]] void run_child(const detail::MountPlan& plan, const std::function<std::string()>& body, int result) {
  if (const char* failed = detail::apply_private_mounts(plan); failed != nullptr) {
    write_whole(result, std::string(failed) + ": " + std::strerror(errno));
    _exit(kSetupFailed);
  }
  // The child must never return into the test runner, not even by an exception.
  try {
    write_whole(result, body());
  } catch (const std::exception& error) {
    write_whole(result, error.what());
    _exit(kBodyThrew);
  } catch (...) {
    _exit(kBodyThrew);
  }
  _exit(0);
}

// Everything the child writes until it closes its end, or until the deadline; false on timeout.
bool read_until_closed(int descriptor, std::chrono::steady_clock::time_point deadline, std::string& text) {
  std::array<char, 4096> chunk{};
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd watched{descriptor, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      return false;
    }
    const ssize_t count = ::read(descriptor, chunk.data(), chunk.size());
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      return true;
    }
    text.append(chunk.data(), static_cast<std::size_t>(count));
  }
}

}  // namespace

std::string with_private_name_service(const std::function<std::string()>& body, std::chrono::seconds time_limit) {
  const TempDir scratch("testbed-names");
  const detail::MountPlan plan = detail::plan_private_name_service(scratch.path().string());
  std::array<int, 2> ends{-1, -1};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    throw_system_failure("pipe for the child's result");
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    throw_system_failure("fork");
  }
  if (child == 0) {
    ::close(ends[0]);
    run_child(plan, body, ends[1]);
  }
  ::close(ends[1]);
  std::string result;
  const bool finished = read_until_closed(ends[0], std::chrono::steady_clock::now() + time_limit, result);
  ::close(ends[0]);
  if (!finished) {
    ::kill(child, SIGKILL);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!finished) {
    throw Failure("the child with the private name service ran longer than " + std::to_string(time_limit.count()) +
                  " s and was killed");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kSetupFailed) {
    throw Failure("setting up the private name service: " + result);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kBodyThrew) {
    throw Failure("the body run with the private name service threw: " + result);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw Failure("the child with the private name service ended with " + detail::describe_wait_status(status));
  }
  return result;
}

}  // namespace testbed
