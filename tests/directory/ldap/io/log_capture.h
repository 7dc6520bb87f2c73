// The connection component's WARN records, as the driver writes them to standard output.
#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "directory/log/log.h"
#include "directory/log/targets.h"

namespace directory::ldap::test_support {

// Lets the connection component's WARN records through, without colour. Once per process: the
// facility reads its filter when it is installed.
inline void install_connection_log() {
  ::setenv(log::filter_variable, "directory::connection=warn", 1);
  ::setenv("NO_COLOR", "1", 1);
  (void)log::install();
}

// Sends standard output into a file for as long as it lives, so that records written by the
// worker thread can be read while the test goes on.
class WarningCapture {
 public:
  WarningCapture() {
    std::fflush(stdout);
    const int file = ::mkstemp(path_.data());
    saved_stdout_ = ::dup(STDOUT_FILENO);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
  }
  // Gives back what was captured, test failures included, to the real standard output.
  ~WarningCapture() {
    std::fflush(stdout);
    ::dup2(saved_stdout_, STDOUT_FILENO);
    ::close(saved_stdout_);
    std::ifstream captured(path_);
    std::cout << captured.rdbuf() << std::flush;
    ::unlink(path_.c_str());
  }
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;

  // The messages of the connection component's WARN records so far that carry no span.
  std::vector<std::string> warnings() const {
    const std::string marker = std::string(" WARN ") + std::string(log::connection_target) + ": ";
    std::ifstream output(path_);
    std::vector<std::string> messages;
    for (std::string line; std::getline(output, line);) {
      if (const auto at = line.find(marker); at != std::string::npos) {
        messages.push_back(line.substr(at + marker.size()));
      }
    }
    return messages;
  }

  // Waits up to `bound` for the first WARN record; false if none came. Each write to the file
  // wakes the wait; the watch is in place before the first look, so no write goes unseen.
  bool wait_for_warning(std::chrono::seconds bound = std::chrono::seconds(10)) const {
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || ::inotify_add_watch(watch, path_.c_str(), IN_MODIFY) < 0) {
      ADD_FAILURE() << "cannot watch " << path_ << ", errno " << errno;
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool found = !warnings().empty();
    for (std::chrono::milliseconds left = bound; !found && left.count() > 0;
         left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())) {
      pollfd written{watch, POLLIN, 0};
      if (::poll(&written, 1, static_cast<int>(left.count())) > 0) {
        char events[4096];
        while (::read(watch, events, sizeof events) > 0) {
        }
      }
      found = !warnings().empty();
    }
    ::close(watch);
    return found;
  }

 private:
  std::string path_ = "/tmp/connection-log-XXXXXX";
  int saved_stdout_ = -1;
};

}  // namespace directory::ldap::test_support
