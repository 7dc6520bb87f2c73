// How the answer to one request travels from the driver back to the requester.
#pragma once

#include <memory>
#include <system_error>

#include <asio/experimental/concurrent_channel.hpp>

#include "directory/ldap/protocol/reply.h"

namespace directory::ldap {

// Made by the requester on its own executor, with room for one reply, so the driver never waits
// to answer and the requester resumes where it waits.
using ReplyChannel = asio::experimental::concurrent_channel<void(std::error_code, ReplyOutcome)>;

// Hears that a reply has been handed over, so that the requester may soon send another request.
class HandOverListener {
 public:
  virtual void reply_handed_over() = 0;

 protected:
  ~HandOverListener() = default;
};

// Where the answer to one request goes. A slot answers exactly once: dropped unanswered, it tells
// its requester that the driver ended before the reply came ("result recv error"). Having
// answered, it tells `hand_overs` (the channel its request came by).
class ReplySlot {
 public:
  ReplySlot() = default;
  explicit ReplySlot(std::shared_ptr<ReplyChannel> channel, std::weak_ptr<HandOverListener> hand_overs = {});
  ReplySlot(ReplySlot&& other) noexcept;
  ReplySlot& operator=(ReplySlot&& other) noexcept;
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;
  ~ReplySlot();

  void answer(ReplyOutcome outcome);

 private:
  std::shared_ptr<ReplyChannel> channel_;
  std::weak_ptr<HandOverListener> hand_overs_;
};

}  // namespace directory::ldap
