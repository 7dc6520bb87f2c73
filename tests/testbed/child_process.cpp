/*
 * Starts children with fork and execve, connects their standard descriptors, and follows them to
 * their end through pidfds. Argument and environment arrays are built before the fork, so the
 * child only has to rearrange descriptors and execute. spawn leaves the child to be reaped by its
 * caller, either through poll_exit or through terminate, while run_to_completion does both halves
 * itself. Once a status has been returned the pid is free for reuse by the system and must not be
 * passed on again.
 */
#include "testbed/child_process.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testbed/failure.h"
#include "testbed/private_mounts.h"

namespace testbed::detail {

namespace {

// Child-side reporting must not allocate: write the parts and the errno digits directly.
[[noreturn]] void fail_in_child(const char* step) {
  // Saved first, because the writes below may change errno.
  const int error = errno;
  char digits[16];
  int length = 0;
  // Digits come out last first, so 13 is stored as '3', '1' and written backwards below. The test
  // for length 0 makes the value 0 still give one digit.
  for (int value = error; length == 0 || value > 0; value /= 10) {
    digits[length++] = static_cast<char>('0' + value % 10);
  }
  const char prefix[] = "testbed: ";
  const char middle[] = " failed, errno ";
  [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, prefix, sizeof prefix - 1);
  ignored = write(STDERR_FILENO, step, std::strlen(step));
  ignored = write(STDERR_FILENO, middle, sizeof middle - 1);
  while (length > 0) {
    ignored = write(STDERR_FILENO, &digits[--length], 1);
  }
  ignored = write(STDERR_FILENO, "\n", 1);
  // _exit skips the exit handlers and the buffered output that the child copied from the test
  // process.
  _exit(127);
}

// Moves `fd` to `target`, or closes `target` when `fd` is -1. The sources were first lifted above
// the standard descriptors, so no dup2 here can overwrite a source still needed.
void place(int fd, int target) {
  // dup2 leaves the copy without close-on-exec, which is how the three standard descriptors
  // survive execve while their sources do not.
  if (fd < 0) {
    close(target);
  } else if (dup2(fd, target) < 0) {
    fail_in_child("dup2");
  }
}

// Copies to descriptor 10 or above, and passes -1 through as the mark for "closed".
int lift(int fd) {
  return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 10);
}

// Through syscall(2): the glibc header of the wrapper lacks C linkage for C++.
int open_pidfd(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

struct Pipe {
  int read = -1;
  int write = -1;
};

Pipe make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw_system_failure("pipe2");
  }
  return {fds[0], fds[1]};
}

// Setting the descriptor to -1 makes a second call harmless and lets poll skip the entry.
void close_fd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

// Makes `out` the slow non-blocking pipe of `StandardOutput::SlowNonBlocking` and returns a
// descriptor of its writing end, through which the reader sees whether the pipe is full.
int make_slow_non_blocking(Pipe& out) {
  out = make_pipe();
  if (fcntl(out.write, F_SETPIPE_SZ, 4096) < 0 || fcntl(out.write, F_SETFL, O_NONBLOCK) != 0 ||
      fcntl(out.read, F_SETFL, O_NONBLOCK) != 0) {
    throw_system_failure("fcntl on the slow pipe");
  }
  // While this copy is open the pipe has a writer, so reading it never reports an end, not even
  // after the child is gone. The caller has to take the child's exit as the end instead.
  const int watch = fcntl(out.write, F_DUPFD_CLOEXEC, 0);
  if (watch < 0) {
    throw_system_failure("fcntl F_DUPFD_CLOEXEC");
  }
  return watch;
}

// A poll with no waiting time returns 0 when the pipe has no room for writing.
bool pipe_full(int write_end) {
  pollfd watched{write_end, POLLOUT, 0};
  return poll(&watched, 1, 0) == 0;
}

// Reads what the non-blocking pipe holds now; false once it has ended.
bool drain(int fd, std::string& into) {
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got > 0) {
      into.append(buffer.data(), static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      // EAGAIN means the pipe is empty for now; a read of 0 bytes or another error counts as the
      // end.
      return got < 0 && errno == EAGAIN;
    }
  }
}

}  // namespace

pid_t spawn(const ChildSpec& spec) {
  std::vector<char*> argv;
  for (const std::string& argument : spec.argv) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : spec.environment) {
    envp.push_back(const_cast<char*>(entry.c_str()));
  }
  envp.push_back(nullptr);
  const std::string working_directory = spec.working_directory.string();

  // Opened before the fork, so a failure can still be thrown to the caller.
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) {
    throw_system_failure("open /dev/null");
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(null_fd);
    throw_system_failure("fork");
  }
  if (pid == 0) {
    // Either call makes the child the leader of a group whose id is its own pid, which the kill of
    // -pid in run_to_completion depends on.
    if (spec.new_session) {
      setsid();
    } else {
      setpgid(0, 0);
    }
    // All three are lifted before the first is placed. If the caller passed descriptor 1 as the
    // child's standard error, placing straight away could overwrite a source not yet copied.
    const int in = lift(spec.stdin_fd < 0 ? null_fd : spec.stdin_fd);
    const int out = lift(spec.stdout_fd);
    const int err = lift(spec.stderr_fd);
    place(in, STDIN_FILENO);
    place(err, STDERR_FILENO);
    place(out, STDOUT_FILENO);
    // Nothing else of the test process reaches the child, whatever lacked close-on-exec.
    close_range(3, ~0U, 0);
    // The mounts come before chdir, so the working directory is looked up in the child's own view
    // of the file system.
    if (spec.private_mounts != nullptr) {
      if (const char* failed = apply_private_mounts(*spec.private_mounts); failed != nullptr) {
        fail_in_child(failed);
      }
    }
    if (!working_directory.empty() && chdir(working_directory.c_str()) != 0) {
      fail_in_child("chdir");
    }
    // No search through PATH takes place, and the call returns only if it failed.
    execve(argv[0], argv.data(), envp.data());
    fail_in_child("execve");
  }
  close(null_fd);
  return pid;
}

// A status is returned once only, since waitpid reaps the child with it. A child still running and
// a failed waitpid both give nullopt.
std::optional<int> poll_exit(pid_t pid) {
  int status = 0;
  const pid_t done = waitpid(pid, &status, WNOHANG);
  if (done == pid) {
    return status;
  }
  return std::nullopt;
}

int terminate(pid_t pid, std::chrono::milliseconds grace) {
  const int pidfd = open_pidfd(pid);
  kill(pid, SIGTERM);
  if (pidfd >= 0) {
    pollfd watched{pidfd, POLLIN, 0};
    // A signal that interrupts the wait starts it again with the full grace period.
    while (poll(&watched, 1, static_cast<int>(grace.count())) < 0 && errno == EINTR) {
    }
    close(pidfd);
  }
  if (const std::optional<int> status = poll_exit(pid)) {
    return *status;
  }
  // Reached when the child has not ended in time. SIGKILL cannot be caught, so the wait below
  // needs no limit of its own.
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The spec is taken by value because its output descriptors are replaced here, whatever the caller
// had set.
Completed run_to_completion(ChildSpec spec, StandardOutput standard_output,
                            std::chrono::milliseconds time_limit) {
  Pipe out;
  Pipe err = make_pipe();
  int full_fd = -1;
  int slow_watch = -1;  // the writing end of a slow pipe, kept to see when it is full
  switch (standard_output) {
    case StandardOutput::Captured:
      out = make_pipe();
      spec.stdout_fd = out.write;
      break;
    case StandardOutput::Closed:
      spec.stdout_fd = -1;
      break;
    case StandardOutput::DevFull:
      full_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
      if (full_fd < 0) {
        throw_system_failure("open /dev/full");
      }
      spec.stdout_fd = full_fd;
      break;
    case StandardOutput::SlowNonBlocking:
      slow_watch = make_slow_non_blocking(out);
      spec.stdout_fd = out.write;
      break;
  }
  spec.stderr_fd = err.write;
  const pid_t pid = spawn(spec);
  // The parent must give up its writing ends, or the pipes would never report their end after the
  // child has exited.
  close_fd(out.write);
  close_fd(err.write);
  close_fd(full_fd);
  const int pidfd = open_pidfd(pid);
  if (pidfd < 0) {
    throw_system_failure("pidfd_open");
  }

  Completed completed;
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  bool exited = false;
  std::array<char, 65536> buffer{};
  // Goes on until the child has exited and both pipes have ended. A grandchild that keeps a pipe
  // open therefore holds the loop until the deadline.
  while (!exited || out.read >= 0 || err.read >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      completed.timed_out = true;
      // The group takes in the child's own children; the second kill covers a child that has not
      // yet set up its group. The pid cannot have been reused, since the child is reaped only
      // after the loop.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      break;
    }
    // A slow pipe tells nothing when it fills up: it is looked at every millisecond instead.
    const bool slow = slow_watch >= 0;
    // poll ignores entries with a negative descriptor and leaves their revents 0. The order
    // matters: slots 0 and 1 match the streams below and slot 2 is the child's exit.
    std::array<pollfd, 3> watched{{{slow ? -1 : out.read, POLLIN, 0}, {err.read, POLLIN, 0},
                                   {exited ? -1 : pidfd, POLLIN, 0}}};
    const int wait = slow ? 1 : static_cast<int>(left.count());
    if (poll(watched.data(), watched.size(), wait) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw_system_failure("poll");
    }
    // A running child is read from only when its pipe is full. The exit is noted at the bottom of
    // the loop, so the next pass drains what is left and then closes the pipe.
    if (slow && out.read >= 0 && (exited || pipe_full(slow_watch)) && (!drain(out.read, completed.out) || exited)) {
      close_fd(out.read);
    }
    const std::pair<Pipe*, std::string*> streams[] = {{&out, &completed.out},
                                                     {&err, &completed.err}};
    for (std::size_t index = 0; index < 2; ++index) {
      if ((watched[index].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      // A hang-up without data also leads here: the read then gives 0 and the stream is closed,
      // after earlier passes have taken what was buffered.
      const ssize_t got = read(streams[index].first->read, buffer.data(), buffer.size());
      if (got > 0) {
        streams[index].second->append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close_fd(streams[index].first->read);
      }
    }
    exited = exited || (watched[2].revents & POLLIN) != 0;
  }
  close(pidfd);
  close_fd(out.read);
  close_fd(err.read);
  close_fd(slow_watch);
  // Reaps the child on both ways out of the loop, so a run that timed out also has a wait status,
  // usually that of the SIGKILL.
  while (waitpid(pid, &completed.wait_status, 0) < 0 && errno == EINTR) {
  }
  return completed;
}

std::string describe_wait_status(int wait_status) {
  // Takes the raw status from waitpid, not an exit code: on Linux 256 gives "exit status 1" and 9
  // gives "killed by signal 9".
  if (WIFEXITED(wait_status)) {
    return "exit status " + std::to_string(WEXITSTATUS(wait_status));
  }
  if (WIFSIGNALED(wait_status)) {
    return "killed by signal " + std::to_string(WTERMSIG(wait_status));
  }
  return "wait status " + std::to_string(wait_status);
}

}  // namespace testbed::detail
