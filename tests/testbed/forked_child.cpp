/*
 * Forks, runs a test's function in the child and gathers what it leaves behind: standard output,
 * standard error, a result text and the way it ended. Three pipes connect the two processes; the
 * child sets up its user, streams and environment before the body runs, while the parent drains
 * the pipes in collect and then reaps the child. Both public functions go through run and differ
 * in whether the body's value becomes the exit status or travels through the result pipe. Failures
 * in the parent are reported to gtest, those in the child by exit statuses.
 */
#include "testbed/forked_child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace testbed {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
};

// The reset to -1 makes a second call harmless and marks the stream as ended for collect.
void close_fd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

void prepare_environment(const ForkOptions& options) {
  // Removed before the options are applied, so values inherited from the caller's shell do not
  // reach the body, yet a test can still set them.
  unsetenv("DIRECTORY_LOG");
  unsetenv("NO_COLOR");
  for (const auto& [name, value] : options.environment) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

bool prepare_output(ForkedOutput output, int captured) {
  switch (output) {
    case ForkedOutput::Captured:
      return dup2(captured, STDOUT_FILENO) >= 0;
    case ForkedOutput::Closed:
      return close(STDOUT_FILENO) == 0;
    case ForkedOutput::Full: {
      // /dev/full opens normally, but writes to it fail with ENOSPC.
      const int full = open("/dev/full", O_WRONLY);
      return full >= 0 && dup2(full, STDOUT_FILENO) >= 0 && close(full) == 0;
    }
    case ForkedOutput::BrokenPipe: {
      // With its only read end closed, a write to this pipe raises SIGPIPE, or fails with EPIPE
      // where that signal is ignored.
      std::array<int, 2> ends{};
      return pipe(ends.data()) == 0 && close(ends[0]) == 0 && dup2(ends[1], STDOUT_FILENO) >= 0 &&
             close(ends[1]) == 0;
    }
  }
  return false;
}

bool take_user(std::optional<uid_t> user_id) {
  // The user id goes last: after it is given up, the process may no longer change its groups. The
  // same number serves as the group id.
  return !user_id || (setgroups(0, nullptr) == 0 && setgid(*user_id) == 0 && setuid(*user_id) == 0);
}

void write_whole(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      _exit(3);
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The child's side: it never returns into the test runner, not even by an exception.
[[noreturn]] void run_child(const std::function<int(int result_fd)>& body, const ForkOptions& options,
                            Pipe& out, Pipe& err, Pipe& result) {
  if (!take_user(options.user_id) || dup2(err.write, STDERR_FILENO) < 0 ||
      !prepare_output(options.output, out.write)) {
    _exit(2);
  }
  prepare_environment(options);
  // Only the result's write end stays open for the body. The copies that dup2 placed on standard
  // output and error are separate descriptors and stay usable.
  for (int* fd : {&out.read, &out.write, &err.read, &err.write, &result.read}) {
    close_fd(*fd);
  }
  int status = 0;
  try {
    status = body(result.write);
  } catch (...) {
    _exit(4);
  }
  // _Exit flushes no stdio buffers and runs no exit handlers or static destructors, so the body's
  // buffered output has to be written here.
  std::fflush(stdout);
  std::_Exit(status);
}

// Reads the child's pipes until they end and the child has exited, or until the time limit,
// when the child is killed. Reading all of them together keeps a child that writes much to one
// from blocking on a full pipe while the parent waits on another. True when within the limit.
bool collect(pid_t child, std::chrono::milliseconds time_limit, std::array<std::pair<int*, std::string*>, 3> streams) {
  // A pidfd becomes readable when the process ends, which lets one poll wait for the exit and the
  // pipes together.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  if (pidfd < 0) {
    ADD_FAILURE() << "pidfd_open failed, errno " << errno;
    kill(child, SIGKILL);
    // True although nothing was collected, so that run does not report an exceeded time limit as
    // well.
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  bool exited = false;
  bool in_time = true;
  std::array<char, 65536> buffer{};
  const auto open_streams = [&] {
    return std::ranges::any_of(streams, [](const auto& stream) { return *stream.first >= 0; });
  };
  // Both conditions are needed: an exited child may leave unread data in the pipes, and a child
  // may close its streams long before it exits.
  while (!exited || open_streams()) {
    // Rounded up, so that a remaining fraction of a millisecond does not count as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      in_time = false;
      kill(child, SIGKILL);
      break;
    }
    std::array<pollfd, 4> watched{};
    // poll skips negative descriptors, so ended streams, and below them the exited child, drop out
    // while keeping their places in the array.
    for (std::size_t index = 0; index < streams.size(); ++index) {
      watched[index] = {*streams[index].first, POLLIN, 0};
    }
    watched.back() = {exited ? -1 : pidfd, POLLIN, 0};
    if (poll(watched.data(), watched.size(), static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) {
        continue;
      }
      ADD_FAILURE() << "poll failed, errno " << errno;
      kill(child, SIGKILL);
      break;
    }
    for (std::size_t index = 0; index < streams.size(); ++index) {
      // POLLHUP can come without POLLIN when the writers are gone. The read then returns 0, which
      // closes the stream and lets the outer loop finish.
      if ((watched[index].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      const ssize_t got = read(*streams[index].first, buffer.data(), buffer.size());
      if (got > 0) {
        streams[index].second->append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close_fd(*streams[index].first);
      }
    }
    exited = exited || (watched.back().revents & POLLIN) != 0;
  }
  close(pidfd);
  return in_time;
}

ForkedOutcome run(const std::function<int(int result_fd)>& body, const ForkOptions& options) {
  Pipe out;
  Pipe err;
  Pipe result;
  for (Pipe* made : {&out, &err, &result}) {
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed, errno " << errno;
      return {};
    }
    *made = {ends[0], ends[1]};
  }
  // What is buffered now would otherwise be written a second time, by the child.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) {
    ADD_FAILURE() << "fork failed, errno " << errno;
    return {};
  }
  if (child == 0) {
    run_child(body, options, out, err, result);
  }
  // The parent's write ends must be closed, or the pipes would never reach their end and collect
  // would run into the time limit.
  close_fd(out.write);
  close_fd(err.write);
  close_fd(result.write);

  ForkedOutcome outcome;
  const bool in_time = collect(child, options.time_limit,
                               {{{&out.read, &outcome.out}, {&err.read, &outcome.err}, {&result.read, &outcome.result}}});
  // Streams that ended are already -1; this closes those left open when collect stopped early.
  for (int* fd : {&out.read, &err.read, &result.read}) {
    close_fd(*fd);
  }
  int status = 0;
  // Reaps the child. This does not wait long, since collect returns only after seeing the exit or
  // sending SIGKILL.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!in_time) {
    ADD_FAILURE() << "the forked child did not end within " << options.time_limit.count()
                  << " ms and was killed; its standard error: \"" << outcome.err << "\"";
  }
  if (WIFEXITED(status)) {
    outcome.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace

ForkedOutcome run_forked(const std::function<int()>& body, const ForkOptions& options) {
  // The result descriptor is ignored, so the outcome's `result` stays empty.
  return run([&body](int) { return body(); }, options);
}

ForkedOutcome run_forked_for_text(const std::function<std::string()>& body, const ForkOptions& options) {
  ForkedOutcome outcome = run(
      [&body](int result_fd) {
        // The text has its own pipe, so whatever the body prints cannot mix with it.
        write_whole(result_fd, body());
        return 0;
      },
      options);
  // 2: the child could not be prepared, 3: the text could not be sent, 4: the body threw.
  EXPECT_EQ(outcome.exit_status, 0) << "the forked child ended with signal " << outcome.signal;
  return outcome;
}

}  // namespace testbed
