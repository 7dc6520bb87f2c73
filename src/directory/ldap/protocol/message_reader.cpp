/*
 * Keeps received bytes in one realloc-managed block and cuts whole messages from its front. The
 * unread bytes lie between `begin_` and `end_`: received() advances the end, next_message() the
 * beginning, and read_space() moves the rest to the front before it resizes the block or offers
 * room.
 */
#include "directory/ldap/protocol/message_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "directory/ldap/protocol/messages.h"

namespace directory::ldap {

// The block comes from realloc, so it must go back through free and not delete.
void MessageReader::Free::operator()(std::byte* bytes) const { std::free(bytes); }

MessageReader::MessageReader(std::size_t size_limit) : size_limit_(size_limit) { resize(normal_size); }

std::span<std::byte> MessageReader::read_space() {
  const std::size_t held_size = end_ - begin_;
  // Only the start of an incomplete message is left: it moves to the front.
  move_to_front();
  // Shrinks only if the held bytes and a minimal read both fit the normal size, that is with at
  // most 16 KiB held.
  if (capacity_ > give_back_above && held_size + min_read <= normal_size) {
    resize(normal_size);
  } else if (capacity_ - held_size < min_read) {
    resize(grown_capacity());
  }
  return {buffer_.get() + end_, capacity_ - end_};
}

void MessageReader::received(std::size_t count) { end_ += count; }

std::expected<std::optional<std::span<const std::byte>>, LdapClientError> MessageReader::next_message() {
  const std::span<const std::byte> bytes = held();
  const MessageFrame frame = frame_message(bytes);
  if (frame.status == MessageFrame::Status::Malformed) {
    return std::unexpected(LdapClientError::invalid_data(LdapClientError::Violation::Malformed,
                                                         display_text(DecodeError{std::string(frame.reason)})));
  }
  // Checked before the status, so an incomplete message is refused as soon as its announced size
  // is over the limit.
  if (frame.size > size_limit_) {
    return std::unexpected(LdapClientError::message_over_limit(frame.size, size_limit_));
  }
  if (frame.status == MessageFrame::Status::NeedMore) {
    return std::nullopt;
  }
  begin_ += frame.size;
  return bytes.first(frame.size);
}

// Twice the size, but no more than the message at the front needs, with a read's room after it,
// when its header is there.
std::size_t MessageReader::grown_capacity() const {
  // With 20 KiB held in a 32 KiB buffer, doubling gives 64 KiB. If the header announces a 40 KiB
  // message, 56 KiB is enough.
  const std::size_t wanted = std::max(2 * capacity_, end_ + min_read);
  if (const MessageFrame frame = frame_message(held()); frame.status == MessageFrame::Status::NeedMore && frame.size > 0) {
    return std::min(wanted, frame.size + min_read);
  }
  return wanted;
}

void MessageReader::move_to_front() {
  if (begin_ > 0) {
    // memmove, because the old and new ranges may overlap.
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
}

void MessageReader::resize(std::size_t capacity) {
  void* resized = std::realloc(buffer_.get(), capacity);
  if (resized == nullptr) {
    throw std::bad_alloc();
  }
  // A successful realloc has already disposed of the old block, so ownership is dropped without
  // freeing it. On failure the old block is untouched and still owned, which is why the throw
  // comes first.
  static_cast<void>(buffer_.release());
  buffer_.reset(static_cast<std::byte*>(resized));
  capacity_ = capacity;
}

}  // namespace directory::ldap
