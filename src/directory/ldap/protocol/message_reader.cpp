#include "directory/ldap/protocol/message_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "directory/ldap/protocol/messages.h"

namespace directory::ldap {

MessageReader::MessageReader(std::size_t size_limit)
    : size_limit_(size_limit), buffer_(std::make_unique_for_overwrite<std::byte[]>(normal_size)) {}

std::span<std::byte> MessageReader::read_space() {
  const std::size_t held_size = end_ - begin_;
  if (capacity_ > give_back_above && held_size + min_read <= normal_size) {
    move_into(normal_size);
  } else if (capacity_ - held_size < min_read) {
    move_into(grown_capacity());
  } else if (begin_ > 0) {
    // Only the start of an incomplete message is left: it moves to the front.
    std::memmove(buffer_.get(), buffer_.get() + begin_, held_size);
    begin_ = 0;
    end_ = held_size;
  }
  return {buffer_.get() + end_, capacity_ - end_};
}

void MessageReader::received(std::size_t count) { end_ += count; }

std::expected<std::optional<std::span<const std::byte>>, LdapClientError> MessageReader::next_message() {
  const std::span<const std::byte> bytes = held();
  const MessageFrame frame = frame_message(bytes);
  if (frame.status == MessageFrame::Status::Malformed) {
    return std::unexpected(LdapClientError::invalid_data(display_text(DecodeError{std::string(frame.reason)})));
  }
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
  const std::size_t wanted = std::max(2 * capacity_, end_ - begin_ + min_read);
  if (const MessageFrame frame = frame_message(held()); frame.status == MessageFrame::Status::NeedMore && frame.size > 0) {
    return std::min(wanted, frame.size + min_read);
  }
  return wanted;
}

void MessageReader::move_into(std::size_t capacity) {
  const std::size_t held_size = end_ - begin_;
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(capacity);
  std::memcpy(buffer.get(), buffer_.get() + begin_, held_size);
  buffer_ = std::move(buffer);
  capacity_ = capacity;
  begin_ = 0;
  end_ = held_size;
}

}  // namespace directory::ldap
