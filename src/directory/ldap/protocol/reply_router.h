// Which request each message from the server belongs to. The driver tells the router of every
// request it is about to write, hands it every message it decodes, and tells it when the
// connection is lost; the router answers each request exactly once, sends a search's entries to
// its sink or gathers them, and says when a message means the connection has to end. It does no
// I/O and knows no executor, so a table of calls shows everything it decides. Requests still
// waiting when it is destroyed are not answered by the router: their slots are destroyed with
// it, and what a requester hears then is the slot's business.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "directory/ldap/protocol/client_error.h"
#include "directory/ldap/protocol/messages.h"
#include "directory/ldap/protocol/reply.h"

namespace directory::ldap {

// Where the answer to one request goes; the router calls `answer` once per request.
template <class Slot>
concept ReplyTarget = std::movable<Slot> && requires(Slot& slot, ReplyOutcome outcome) {
  slot.answer(std::move(outcome));
};

// The rules that do not depend on the slots.
namespace reply_routing {

// Whether a message of this type can be a reply to a request of this kind.
bool fits(RequestKind kind, const ResponseOp& op);
// "{operation} for message id {id}".
LdapClientError misfit(std::int32_t message_id, const ResponseOp& op);
// "reply for unknown message id {id}".
LdapClientError unknown_message_id(std::int32_t message_id);
// Message id 0 carries unsolicited notifications; the only one defined, the notice of
// disconnection, ends the connection with the server's result. Others are ignored.
std::expected<void, LdapClientError> unsolicited(ResponseOp&& op);

}  // namespace reply_routing

template <ReplyTarget Slot>
class ReplyRouter {
 public:
  // The request is about to be written. Registered before the write, so that however fast its
  // reply comes, it finds its request. The handle never reuses an id that still waits; were it
  // to, the newcomer could not be told apart and is answered at once with Receive.
  void expect(std::int32_t message_id, RequestKind kind, Slot reply, EntrySink entry_sink = {}) {
    auto [position, added] = pending_.try_emplace(message_id, kind, std::move(reply), std::move(entry_sink));
    if (!added) {
      // try_emplace moves nothing from its arguments when the key is taken.
      reply.answer(std::unexpected(LdapClientError::of(LdapClientError::Kind::Receive)));
    }
  }

  // Routes one decoded message, moving its values on. An error means the connection has to
  // end: the stream is out of step with the requests, or the server announced its disconnection.
  // The requests still waiting then hear of it through connection_lost.
  std::expected<void, LdapClientError> deliver(ResponseMessage&& message) {
    if (message.message_id == 0) {
      return reply_routing::unsolicited(std::move(message.op));
    }
    const auto found = pending_.find(message.message_id);
    // No request is ever abandoned, so a reply that nobody waits for means the stream is out of step.
    if (found == pending_.end()) {
      return std::unexpected(reply_routing::unknown_message_id(message.message_id));
    }
    Pending& request = found->second;
    if (!reply_routing::fits(request.kind, message.op)) {
      return std::unexpected(reply_routing::misfit(message.message_id, message.op));
    }
    if (std::visit([&request](auto& op) { return take(request, op); }, message.op)) {
      pending_.erase(found);
    }
    return {};
  }

  // No more messages will come, because of `cause`. A search that has had part of its replies
  // learns that its stream broke off; every other request still waiting, that no reply will
  // come; each of them why.
  void connection_lost(const std::shared_ptr<const LdapClientError>& cause) {
    for (auto& [message_id, request] : pending_) {
      request.reply.answer(std::unexpected(LdapClientError::refused(
          request.answered_in_part ? LdapClientError::Kind::EndOfStream : LdapClientError::Kind::Receive, cause)));
    }
    pending_.clear();
  }

  // Whether a request that was sent still waits for its reply, or for the rest of it.
  bool waiting() const noexcept { return !pending_.empty(); }

 private:
  struct Pending {
    Pending(RequestKind request_kind, Slot&& request_reply, EntrySink&& sink)
        : kind(request_kind), reply(std::move(request_reply)), entry_sink(std::move(sink)) {}

    RequestKind kind;
    Slot reply;
    EntrySink entry_sink;
    std::vector<SearchResultEntry> entries;  // when there is no sink
    bool answered_in_part = false;  // some replies have come, the last one not yet
  };

  // Each says whether the request has had its last reply.
  static bool take(Pending& request, SearchResultEntry& entry) {
    if (request.entry_sink) {
      request.entry_sink(std::move(entry));
    } else {
      request.entries.push_back(std::move(entry));
    }
    request.answered_in_part = true;
    return false;
  }
  static bool take(Pending& request, const SearchResultReference&) {
    request.answered_in_part = true;
    return false;
  }
  static bool take(Pending& request, const IntermediateResponse&) {
    request.answered_in_part = true;
    return false;
  }
  static bool take(Pending& request, SearchResultDone& done) {
    request.reply.answer(SearchOutcome{std::move(request.entries), std::move(done.result)});
    return true;
  }
  static bool take(Pending& request, BindResponse& response) {
    request.reply.answer(std::move(response));
    return true;
  }
  static bool take(Pending& request, ExtendedResponse& response) {
    request.reply.answer(std::move(response));
    return true;
  }

  std::unordered_map<std::int32_t, Pending> pending_;
};

}  // namespace directory::ldap
