// What a request gets back: the kinds of request, a search's outcome and where its entries go.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <variant>
#include <vector>

#include "directory/ldap/protocol/client_error.h"
#include "directory/ldap/protocol/messages.h"

namespace directory::ldap {

enum class RequestKind : std::uint8_t { Bind, Extended, Search };

struct SearchOutcome {
  std::vector<SearchResultEntry> entries;  // in arrival order; references and intermediates dropped
  LdapResult result;                       // the SearchResultDone
};

// Takes the entries of a search one by one as they arrive, on the connection driver's thread.
using EntrySink = std::function<void(SearchResultEntry&&)>;

// A search is answered once, with all of its entries, when its SearchResultDone arrives.
using Reply = std::variant<BindResponse, ExtendedResponse, SearchOutcome>;
using ReplyOutcome = std::expected<Reply, LdapClientError>;

}  // namespace directory::ldap
