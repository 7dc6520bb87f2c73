// A non-blocking pipe in place of a standard stream, read by a thread that takes nothing while the
// pipe has room and everything in it once it is full, so that the writer meets a full pipe again
// and again, as a parent that made the pipe non-blocking and reads slowly would have it. It
// replaces the stream for the rest of the process: for forked children only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <thread>

namespace directory::log {

class SlowReader {
 public:
  explicit SlowReader(int stream) : stream_(stream) {
    std::array<int, 2> ends{};
    // One page, the least a pipe holds, so that a few kilobytes fill it.
    if (pipe2(ends.data(), O_CLOEXEC) != 0 || fcntl(ends[1], F_SETPIPE_SZ, 4096) < 0 ||
        fcntl(ends[1], F_SETFL, O_NONBLOCK) != 0 || fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0 ||
        dup2(ends[1], stream_) < 0 || close(ends[1]) != 0) {
      throw std::runtime_error("the non-blocking pipe could not be set up, errno " + std::to_string(errno));
    }
    read_end_ = ends[0];
    reader_ = std::thread([this] { read_slowly(); });
  }
  SlowReader(const SlowReader&) = delete;
  SlowReader& operator=(const SlowReader&) = delete;
  ~SlowReader() {
    if (reader_.joinable()) {
      finish();
    }
  }

  // To be called once the writes are done: everything that reached the pipe.
  std::string finish() {
    done_ = true;
    reader_.join();
    close(read_end_);
    return received_;
  }

 private:
  bool full() const {
    pollfd watched{stream_, POLLOUT, 0};
    return poll(&watched, 1, 0) == 0;
  }

  void drain() {
    std::array<char, 4096> buffer{};
    for (;;) {
      const ssize_t got = read(read_end_, buffer.data(), buffer.size());
      if (got > 0) {
        received_.append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        return;
      }
    }
  }

  void read_slowly() {
    while (!done_) {
      if (full()) {
        drain();
      } else {
        std::this_thread::yield();
      }
    }
    drain();
  }

  int stream_;
  int read_end_ = -1;
  std::atomic<bool> done_{false};
  std::string received_;
  std::thread reader_;
};

}  // namespace directory::log
