/*
 * Judges decoded messages by type and id alone, holding no state, and builds the errors for those
 * that match no request. ReplyRouter::deliver hands id 0 to unsolicited; for other ids it looks up
 * the request first, then asks fits, so misfit speaks of an id that is waiting and
 * unknown_message_id of one that is not.
 */
#include "directory/ldap/protocol/reply_router.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace directory::ldap::reply_routing {

namespace {

// The names of the ResponseOp alternatives, for the text of a reply that fits no request.
constexpr std::array<std::string_view, std::variant_size_v<ResponseOp>> response_names{
    "BindResponse", "ExtendedResponse", "SearchResultEntry", "SearchResultReference", "SearchResultDone",
    "IntermediateResponse"};

}  // namespace

bool fits(RequestKind kind, const ResponseOp& op) {
  if (std::holds_alternative<IntermediateResponse>(op)) {
    return true;
  }
  if (std::holds_alternative<BindResponse>(op)) {
    return kind == RequestKind::Bind;
  }
  if (std::holds_alternative<ExtendedResponse>(op)) {
    return kind == RequestKind::Extended;
  }
  // Entry, reference and done are what remain here, so a new ResponseOp alternative would count as
  // a search reply until it gets its own test above.
  return kind == RequestKind::Search;
}

LdapClientError misfit(std::int32_t message_id, const ResponseOp& op) {
  return LdapClientError::invalid_data(LdapClientError::Violation::Misfit,
                                       fmt::format("{} for message id {}", response_names[op.index()], message_id));
}

LdapClientError unknown_message_id(std::int32_t message_id) {
  return LdapClientError::invalid_data(LdapClientError::Violation::UnknownMessageId,
                                       fmt::format("reply for unknown message id {}", message_id));
}

std::expected<void, LdapClientError> unsolicited(ResponseOp&& op) {
  auto* notice = std::get_if<ExtendedResponse>(&op);
  if (notice == nullptr) {
    return std::unexpected(misfit(0, op));
  }
  // An absent name compares unequal to the OID, so a nameless notification is ignored.
  if (notice->name == notice_of_disconnection_oid) {
    return std::unexpected(LdapClientError::rejected(std::move(notice->result)));
  }
  return {};
}

}  // namespace directory::ldap::reply_routing
