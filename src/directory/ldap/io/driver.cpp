#include "directory/ldap/io/driver.h"

#include <asio/cancellation_state.hpp>
#include <asio/cancellation_type.hpp>

#include "directory/ldap/protocol/messages.h"
#include "directory/log/log.h"
#include "directory/log/targets.h"
#include "directory/support/exception_text.h"

namespace directory::ldap::driving {

asio::awaitable<bool> cancellation_requested() {
  const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

std::expected<void, LdapClientError> dispatch_messages(MessageReader& reader, ReplyRouter<ReplySlot>& router) {
  for (;;) {
    auto bytes = reader.next_message();
    if (!bytes) {
      return std::unexpected(std::move(bytes.error()));
    }
    if (!*bytes) {
      return {};
    }
    auto message = decode_response(**bytes);
    if (!message) {
      return std::unexpected(
          LdapClientError::invalid_data(LdapClientError::Violation::Undecodable, display_text(message.error())));
    }
    if (auto routed = router.deliver(std::move(*message)); !routed) {
      return std::unexpected(std::move(routed.error()));
    }
  }
}

void report_failure(std::shared_ptr<const LdapClientError> cause, ReplyRouter<ReplySlot>& router) {
  // Before anyone is woken, so the record precedes whatever the requesters write.
  log::record(log::Level::Warn, log::connection_target, "LDAP connection error: {}", display_text(*cause));
  router.connection_lost(std::move(cause));
}

asio::awaitable<void> refuse_requests(RequestChannel& requests, std::vector<ReplySlot> too_late,
                                      std::shared_ptr<const LdapClientError> cause) {
  using asio::experimental::as_tuple;
  for (ReplySlot& reply : too_late) {
    reply.answer(std::unexpected(LdapClientError::refused(LdapClientError::Kind::Send, cause)));
  }
  too_late.clear();
  for (;;) {
    auto [error, request] = co_await requests.async_receive(as_tuple(asio::use_awaitable));
    if (error) {
      co_return;
    }
    request.reply.answer(std::unexpected(LdapClientError::refused(LdapClientError::Kind::Send, cause)));
  }
}

LdapClientError thrown(std::exception_ptr exception) {
  return LdapClientError::of(LdapClientError::Kind::Exception, exception_text(std::move(exception)));
}

}  // namespace directory::ldap::driving
