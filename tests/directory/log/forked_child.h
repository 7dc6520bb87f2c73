// Runs a piece of code in a forked child with its standard output and error captured, so that
// process-wide state (the installed logging facility, the runtime, the exit) stays in the child.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace forked {

// What the child's standard output is: a pipe read by the parent, or a stream whose writes fail.
enum class Output { Captured, Closed, Full, BrokenPipe };

struct Options {
  // Applied after DIRECTORY_LOG and NO_COLOR have been removed; no value removes the variable.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  Output output = Output::Captured;
};

struct Outcome {
  int exit_status = -1;  // -1 when the child did not exit on its own
  int signal = 0;
  std::string out;
  std::string err;
};

namespace detail {

inline void prepare_environment(const Options& options) {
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

inline void prepare_output(Output output, int captured) {
  switch (output) {
    case Output::Captured:
      dup2(captured, STDOUT_FILENO);
      break;
    case Output::Closed:
      close(STDOUT_FILENO);
      break;
    case Output::Full:
      dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
      break;
    case Output::BrokenPipe: {
      std::array<int, 2> ends{};
      if (pipe(ends.data()) == 0) {
        close(ends[0]);
        dup2(ends[1], STDOUT_FILENO);
        close(ends[1]);
      }
      break;
    }
  }
}

// Reads both pipes to their end together, so that a child writing much to one of them never
// blocks on a full pipe while the parent waits on the other.
inline void drain(int out_fd, int err_fd, Outcome& outcome) {
  std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&outcome.out, &outcome.err};
  int open_count = 2;
  std::array<char, 65536> buffer{};
  while (open_count > 0) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      continue;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      const auto got = read(fds[i].fd, buffer.data(), buffer.size());
      if (got > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace detail

// The body's return value is the child's exit status.
inline Outcome run_in_child(const std::function<int()>& body, const Options& options = {}) {
  std::array<int, 2> out{};
  std::array<int, 2> err{};
  if (pipe(out.data()) != 0 || pipe(err.data()) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  const pid_t child = fork();
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    return {};
  }
  if (child == 0) {
    detail::prepare_environment(options);
    dup2(err[1], STDERR_FILENO);
    detail::prepare_output(options.output, out[1]);
    for (int fd : {out[0], out[1], err[0], err[1]}) {
      close(fd);
    }
    std::_Exit(body());
  }
  close(out[1]);
  close(err[1]);
  Outcome outcome;
  detail::drain(out[0], err[0], outcome);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) {
    outcome.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace forked
