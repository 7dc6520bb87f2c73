#include "directory/ldap/io/reply_slot.h"

#include <utility>

namespace directory::ldap {

ReplySlot::ReplySlot(std::shared_ptr<ReplyChannel> channel) : channel_(std::move(channel)) {}

ReplySlot::ReplySlot(ReplySlot&& other) noexcept : channel_(std::exchange(other.channel_, nullptr)) {}

ReplySlot& ReplySlot::operator=(ReplySlot&& other) noexcept {
  if (this != &other) {
    ReplySlot dropped(std::move(*this));
    channel_ = std::exchange(other.channel_, nullptr);
  }
  return *this;
}

ReplySlot::~ReplySlot() {
  if (channel_) {
    answer(std::unexpected(LdapClientError::of(LdapClientError::Kind::Receive)));
  }
}

void ReplySlot::answer(ReplyOutcome outcome) {
  // The channel has room for exactly this one reply, so the send cannot fail.
  std::exchange(channel_, nullptr)->try_send(std::error_code{}, std::move(outcome));
}

}  // namespace directory::ldap
