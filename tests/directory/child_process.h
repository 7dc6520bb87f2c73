// Runs a piece of a test in a forked child: for what changes the whole process (the user id, the
// one logging facility), so that the test program itself stays as it was.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

struct ChildRun {
  std::string standard_output;  // everything the child wrote to file descriptor 1
  std::string result;           // what the body returned
};

// "nobody": the user a root test run becomes to meet permission checks.
inline constexpr uid_t nobody_user_id = 65534;

inline std::string read_whole(std::FILE* file) {
  std::string content;
  std::rewind(file);
  char chunk[65536];
  for (std::size_t count; (count = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    content.append(chunk, count);
  }
  return content;
}

inline void write_whole(int descriptor, const std::string& text) {
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
    if (count <= 0) {
      _exit(3);
    }
    written += static_cast<std::size_t>(count);
  }
}

// `user_id`, when given, is taken by the child before the body runs (which needs root).
inline ChildRun run_in_child(const std::function<std::string()>& body, std::optional<uid_t> user_id = {}) {
  std::FILE* output = std::tmpfile();
  std::FILE* result = std::tmpfile();
  if (output == nullptr || result == nullptr) {
    ADD_FAILURE() << "tmpfile failed";
    return {};
  }
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    if (user_id && (setgroups(0, nullptr) != 0 || setgid(*user_id) != 0 || setuid(*user_id) != 0)) {
      _exit(2);
    }
    if (dup2(fileno(output), STDOUT_FILENO) < 0) {
      _exit(2);
    }
    // The child must never return into the test runner, not even by an exception.
    try {
      write_whole(fileno(result), body());
    } catch (...) {
      _exit(4);
    }
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  ChildRun run{read_whole(output), read_whole(result)};
  std::fclose(output);
  std::fclose(result);
  return run;
}
