// The receive buffer of a connection and the framing of the messages in it, without I/O: the
// driver reads into read_space(), reports how much arrived with received(), then takes every
// whole message with next_message(). A message larger than the size limit is refused as soon
// as its header shows its length, before its bytes arrive.
//
// The buffer grows geometrically, and only with bytes that have arrived (never further than
// the message at the front announces), so a large message costs a few copies of itself rather
// than one per read. Once such a message has been taken, the buffer goes back to its normal
// size.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "directory/ldap/protocol/client_error.h"

namespace directory::ldap {

class MessageReader {
 public:
  // The size at rest; each read is offered at least `min_read` bytes of room. A search of small
  // entries never makes the buffer grow, so it is allocated and freed once per connection; a
  // larger block is freed only after a large message. That matters because glibc's free of a
  // block of 64 KiB or more first merges every small block that other threads have freed into
  // this thread's arena, and the decoded entries are freed by the caller's thread. (A normal
  // size of 64 KiB cost the same for 100,000 entries.)
  static constexpr std::size_t normal_size = 32 * 1024;
  static constexpr std::size_t min_read = 16 * 1024;
  // A buffer that had to grow beyond this is given back once what it holds fits the normal size.
  // Below it the buffer keeps its size, so messages of a few normal sizes each do not make it
  // shrink and grow again for every one.
  static constexpr std::size_t give_back_above = 1024 * 1024;

  // Messages of more than `size_limit` bytes, header included, are refused.
  explicit MessageReader(std::size_t size_limit);

  // Where the next read puts its bytes: the room after what is held, at least `min_read`.
  // Moves what is held, so spans from next_message() end here.
  std::span<std::byte> read_space();
  // `count` bytes were read into the front of the last read_space().
  void received(std::size_t count);

  // The whole message at the front, taken out of the buffer; nothing while it is incomplete.
  // Fails, for good, with bytes that cannot start a message or a message over the limit.
  std::expected<std::optional<std::span<const std::byte>>, LdapClientError> next_message();

  // Bytes of memory the buffer holds.
  std::size_t capacity() const { return capacity_; }

 private:
  // realloc: a large block grows or shrinks by remapping its pages, without copying them.
  struct Free {
    void operator()(std::byte* bytes) const;
  };

  std::span<const std::byte> held() const { return {buffer_.get() + begin_, end_ - begin_}; }
  std::size_t grown_capacity() const;
  void move_to_front();
  void resize(std::size_t capacity);

  std::size_t size_limit_;
  std::size_t capacity_ = 0;
  std::unique_ptr<std::byte, Free> buffer_;
  std::size_t begin_ = 0;  // the first byte not yet taken
  std::size_t end_ = 0;    // the end of what has arrived
};

}  // namespace directory::ldap
