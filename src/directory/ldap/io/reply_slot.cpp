/*
 * Delivers one outcome to the requester's channel: a non-null `channel_` marks a reply still owed,
 * which moves pass on and answering clears.
 */
#include "directory/ldap/io/reply_slot.h"

#include <utility>

namespace directory::ldap {

ReplySlot::ReplySlot(std::shared_ptr<ReplyChannel> channel, std::weak_ptr<HandOverListener> hand_overs)
    : channel_(std::move(channel)), hand_overs_(std::move(hand_overs)) {}

ReplySlot::ReplySlot(ReplySlot&& other) noexcept
    : channel_(std::exchange(other.channel_, nullptr)), hand_overs_(std::move(other.hand_overs_)) {}

ReplySlot& ReplySlot::operator=(ReplySlot&& other) noexcept {
  if (this != &other) {
    // Takes over a reply still owed here; its destructor sends the Receive error at the end of
    // this block, once the new members are in place.
    ReplySlot dropped(std::move(*this));
    channel_ = std::exchange(other.channel_, nullptr);
    hand_overs_ = std::move(other.hand_overs_);
  }
  return *this;
}

ReplySlot::~ReplySlot() {
  if (channel_) {
    answer(std::unexpected(LdapClientError::of(LdapClientError::Kind::Receive)));
  }
}

// Needs a slot that still owes its reply: `channel_` is dereferenced unchecked.
void ReplySlot::answer(ReplyOutcome outcome) {
  // The channel has room for exactly this one reply, so the send cannot fail.
  std::exchange(channel_, nullptr)->try_send(std::error_code{}, std::move(outcome));
  if (const auto hand_overs = std::exchange(hand_overs_, {}).lock()) {
    hand_overs->reply_handed_over();
  }
}

}  // namespace directory::ldap
