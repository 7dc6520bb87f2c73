/*
 * Passes the duty to answer one request from slot to slot: a non-null channel_ means the answer is
 * still owed, and answering or moving away clears it.
 */
#include "directory/ldap/io/reply_slot.h"

#include <utility>

#include "directory/ldap/io/request_channel.h"

namespace directory::ldap {

ReplySlot::ReplySlot(std::shared_ptr<ReplyChannel> channel, std::weak_ptr<RequestChannel> requests)
    : channel_(std::move(channel)), requests_(std::move(requests)) {}

ReplySlot::ReplySlot(ReplySlot&& other) noexcept
    : channel_(std::exchange(other.channel_, nullptr)), requests_(std::move(other.requests_)) {}

ReplySlot& ReplySlot::operator=(ReplySlot&& other) noexcept {
  if (this != &other) {
    // Takes over the old channel, so a request still unanswered here gets its Receive error when
    // this block ends.
    ReplySlot dropped(std::move(*this));
    channel_ = std::exchange(other.channel_, nullptr);
    requests_ = std::move(other.requests_);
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
  // Comes after the send, so the request channel hears of the reply only once it is out; one
  // already destroyed is skipped.
  if (const auto requests = std::exchange(requests_, {}).lock()) {
    requests->reply_handed_over();
  }
}

}  // namespace directory::ldap
