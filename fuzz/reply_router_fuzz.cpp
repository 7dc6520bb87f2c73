// Drives the reply router with what the input spells out: requests sent, messages received (on
// few message ids, so that replies often miss or misfit their request) and the connection lost.
// As the driver does, it stops at the first message that ends the connection and then reports
// the connection lost. Every request must then have been answered exactly once: with a reply of
// its own kind after its last message, a search with exactly its entries in arrival order (or
// none, its sink having had them), and otherwise with the failure that fits how far it got.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "directory/ldap/protocol/reply_router.h"

namespace {

using namespace directory::ldap;

void require(bool holds) {
  if (!holds) __builtin_trap();
}

// What one request has met, as the router should see it, and what it got.
struct Request {
  Request(RequestKind request_kind, bool sink) : kind(request_kind), with_sink(sink) {}

  RequestKind kind;
  bool with_sink;
  bool answered_in_part = false;
  bool finished = false;  // its last reply came
  std::vector<std::string> entries_sent;
  std::vector<std::string> entries_sunk;
  int answers = 0;
  ReplyOutcome answer = std::unexpected(LdapClientError::of(LdapClientError::Kind::Send));
};

class CountingSlot {
 public:
  explicit CountingSlot(Request* request) : request_(request) {}
  CountingSlot(CountingSlot&& other) noexcept : request_(std::exchange(other.request_, nullptr)) {}
  CountingSlot& operator=(CountingSlot&& other) noexcept {
    request_ = std::exchange(other.request_, nullptr);
    return *this;
  }

  void answer(ReplyOutcome outcome) {
    require(request_ != nullptr);
    ++request_->answers;
    request_->answer = std::move(outcome);
  }

 private:
  Request* request_;
};

class Input {
 public:
  explicit Input(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool empty() const { return bytes_.empty(); }
  std::uint8_t next() {
    if (bytes_.empty()) return 0;
    const std::uint8_t byte = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return byte;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

ResponseOp response_of(std::uint8_t shape, std::uint8_t code, std::string& entry_dn) {
  const LdapResult result{code, {}, {}};
  switch (shape % 8) {
    case 0: return BindResponse{result, {}};
    case 1: return ExtendedResponse{result, std::string(notice_of_disconnection_oid), {}};
    case 2: return ExtendedResponse{result, (code & 1) != 0 ? std::optional<std::string>("1.2.3") : std::nullopt, {}};
    case 3:
    case 4: return SearchResultEntry{std::move(entry_dn), {}};
    case 5: return SearchResultReference{{"ldap://elsewhere"}};
    case 6: return SearchResultDone{result};
    default: return IntermediateResponse{};
  }
}

bool is_final(const ResponseOp& op) {
  return std::holds_alternative<BindResponse>(op) || std::holds_alternative<ExtendedResponse>(op) ||
         std::holds_alternative<SearchResultDone>(op);
}

void check_answer(const Request& request) {
  require(request.answers == 1);
  if (!request.answer) {
    require(!request.finished);
    const auto expected_kind =
        request.answered_in_part ? LdapClientError::Kind::EndOfStream : LdapClientError::Kind::Receive;
    require(request.answer.error().kind == expected_kind);
    return;
  }
  require(request.finished);
  const Reply& reply = *request.answer;
  switch (request.kind) {
    case RequestKind::Bind: require(std::holds_alternative<BindResponse>(reply)); break;
    case RequestKind::Extended: require(std::holds_alternative<ExtendedResponse>(reply)); break;
    case RequestKind::Search: {
      const auto* search = std::get_if<SearchOutcome>(&reply);
      require(search != nullptr);
      std::vector<std::string> gathered;
      for (const SearchResultEntry& entry : search->entries) gathered.push_back(entry.dn);
      require(request.with_sink ? gathered.empty() && request.entries_sunk == request.entries_sent
                                : gathered == request.entries_sent && request.entries_sunk.empty());
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(std::span(data, size));
  // Stable addresses: the slots and sinks point into it.
  std::vector<std::unique_ptr<Request>> requests;
  std::unordered_map<std::int32_t, Request*> waiting;  // by message id, as the router should hold them
  std::size_t entry_serial = 0;
  ReplyRouter<CountingSlot> router;

  while (!input.empty()) {
    const std::uint8_t step = input.next();
    const std::uint8_t detail = input.next();
    if (step % 8 == 7) {
      break;  // the connection is lost
    }
    if (step % 2 == 0) {
      const std::int32_t message_id = 1 + detail % 4;
      auto& request = *requests.emplace_back(
          std::make_unique<Request>(static_cast<RequestKind>((detail >> 2) % 3), (detail & 0x10) != 0));
      EntrySink sink;
      if (request.with_sink) {
        sink = [&request](SearchResultEntry&& entry) { request.entries_sunk.push_back(std::move(entry.dn)); };
      }
      const bool taken = waiting.try_emplace(message_id, &request).second;
      router.expect(message_id, request.kind, CountingSlot(&request), std::move(sink));
      // An id still waiting cannot take a second request: that one is turned away at once.
      require(request.answers == (taken ? 0 : 1));
      require(taken || request.answer.error().kind == LdapClientError::Kind::Receive);
    } else {
      const std::int32_t message_id = detail % 5;
      std::string entry_dn = "entry " + std::to_string(entry_serial++);
      const std::string dn = entry_dn;
      ResponseMessage message{message_id, response_of(input.next(), input.next(), entry_dn)};
      const bool last = is_final(message.op);
      const auto* notice = std::get_if<ExtendedResponse>(&message.op);
      const bool ignored_notification = notice != nullptr && notice->name != notice_of_disconnection_oid;
      const bool entry = std::holds_alternative<SearchResultEntry>(message.op);
      const auto found = waiting.find(message_id);
      const bool fits = found != waiting.end() && reply_routing::fits(found->second->kind, message.op);
      const int answers_before = found != waiting.end() ? found->second->answers : 0;
      const auto routed = router.deliver(std::move(message));
      require(routed.has_value() == (message_id == 0 ? ignored_notification : fits));
      if (!routed) {
        break;  // the driver stops reading
      }
      if (message_id == 0) {
        continue;
      }
      Request& request = *found->second;
      if (last) {
        request.finished = true;
        require(request.answers == answers_before + 1);
        waiting.erase(found);
      } else {
        request.answered_in_part = true;
        require(request.answers == answers_before);
        if (entry) request.entries_sent.push_back(dn);
      }
    }
    require(router.waiting() == !waiting.empty());
  }

  // The connection ends as a broken one does: every request still waiting hears why.
  const auto cause = std::make_shared<const LdapClientError>(LdapClientError::of(LdapClientError::Kind::Io, "lost"));
  router.connection_lost(cause);
  require(!router.waiting());
  for (const auto& [message_id, request] : waiting) {
    require(!request->answer && request->answer.error().cause == cause);
  }
  for (const auto& request : requests) {
    check_answer(*request);
  }
  return 0;
}
