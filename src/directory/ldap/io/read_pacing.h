// When the TLS reader reads its socket again. A directory server writes each message of a long
// answer on its own, at once; a reader that takes each one as it comes gets each in a TCP segment
// of its own, and the server pays for every segment (on loopback the receiving side's TCP runs in
// its thread too). Letting the server's output gather for a moment after a read that brought
// much has its writes leave together, in few large segments.
#pragma once

#include <chrono>
#include <cstddef>

namespace directory::ldap {

using ReadClock = std::chrono::steady_clock;

// A read that brought this much is taken for part of a long answer.
inline constexpr std::size_t bulk_socket_read = 2 * 1024;
// After such a read, the next one starts no sooner than this after it.
inline constexpr std::chrono::milliseconds bulk_read_spacing{2};

struct SocketRead {
  std::size_t size = 0;  // bytes it brought
  std::size_t room = 0;  // bytes it had room for
  ReadClock::time_point at{};  // when it completed
};

// How long the socket read due at `now` waits after `previous`. None after a small read (the
// answer is short, or ends), after one that filled its room (the reader is behind: more waits
// already), or once a request has been written since (`asked_since`: its answer is wanted now).
ReadClock::duration pause_before_read(const SocketRead& previous, bool asked_since, ReadClock::time_point now);

// What the pacing keeps between reads: the last socket read, and whether a request has been
// written since.
class ReadPacing {
 public:
  void request_written() { asked_since_read_ = true; }
  void socket_read(std::size_t size, std::size_t room, ReadClock::time_point at) {
    previous_ = SocketRead{size, room, at};
    asked_since_read_ = false;
  }
  ReadClock::duration pause(ReadClock::time_point now) const {
    return pause_before_read(previous_, asked_since_read_, now);
  }
  ReadClock::time_point last_read() const { return previous_.at; }

 private:
  SocketRead previous_{};
  bool asked_since_read_ = false;
};

}  // namespace directory::ldap
