// A failed search: what was asked for and why it failed, with a text that says how to repeat it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "directory/ldap/protocol/client_error.h"
#include "directory/ldap/protocol/messages.h"

namespace directory {

using SearchScope = ldap::SearchScope;

// "base", "one" or "sub".
std::string_view scope_text(SearchScope scope);

struct SearchFailure {
  // The client failed before the final result arrived.
  struct ClientFailure {
    ldap::LdapClientError error;
  };
  // The final result carried a code other than success.
  struct ServerResult {
    std::uint32_t result_code = 0;
    std::string matched_dn;
    std::string diagnostic_message;
  };

  std::string base;
  SearchScope scope = SearchScope::BaseObject;
  std::string filter;
  std::vector<std::string> attributes;  // empty: all user attributes
  std::variant<ClientFailure, ServerResult> cause;
};

// "{description} failed: {message}" and a line with `reproduction_command`.
std::string describe_failure(const SearchFailure& failure);

std::string display_text(const SearchFailure& failure);

// The command line tool invocation that repeats the search, base and filter quoted for a POSIX
// shell; one that holds control characters or bytes outside UTF-8 is quoted for bash.
std::string reproduction_command(const SearchFailure& failure);

}  // namespace directory
