#include "directory/search/search_failure.h"

#include <fmt/format.h>

#include <utility>

#include "directory/ldap/protocol/result.h"
#include "directory/search/not_found.h"

namespace directory {

namespace {

constexpr std::uint32_t no_such_object = 32;
// The code of the no-operation control (draft-zeilenga-ldap-noop), which servers send although
// no RFC names it.
constexpr std::uint32_t no_operation = 16654;

std::string_view result_name(std::uint32_t code) {
  return code == no_operation ? std::string_view("noOperation") : ldap::result_code_name(code);
}

std::string joined_attributes(const std::vector<std::string>& attributes) {
  return fmt::format("{}", fmt::join(attributes, " "));
}

// Single quotes keep every character but the single quote itself, which is closed, escaped
// and reopened.
std::string shell_quoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string failure_message(const SearchFailure& failure) {
  if (const auto* client = std::get_if<SearchFailure::ClientFailure>(&failure.cause)) {
    return display_text(client->error);
  }
  const auto& server = std::get<SearchFailure::ServerResult>(failure.cause);
  std::string message;
  if (server.result_code == no_such_object) {
    message = display_text(classify_not_found(failure.base, server.matched_dn));
  } else {
    message = fmt::format("rc={} ({})", server.result_code, result_name(server.result_code));
    if (!server.matched_dn.empty()) {
      message += fmt::format(" (matched DN: '{}')", server.matched_dn);
    }
  }
  if (!server.diagnostic_message.empty()) {
    message += fmt::format(", server message: {}", server.diagnostic_message);
  }
  return message;
}

}  // namespace

std::string_view scope_text(SearchScope scope) {
  switch (scope) {
    case SearchScope::BaseObject:
      return "base";
    case SearchScope::SingleLevel:
      return "one";
    case SearchScope::WholeSubtree:
      return "sub";
  }
  std::unreachable();
}

std::string reproduction_command(const SearchFailure& failure) {
  return fmt::format("ldapsearch -Y EXTERNAL -Q -LLL -o ldif-wrap=no -b {} -s {} {} {}", shell_quoted(failure.base),
                     scope_text(failure.scope), shell_quoted(failure.filter), joined_attributes(failure.attributes));
}

std::string describe_failure(const SearchFailure& failure) {
  const std::string description = fmt::format(
      "LDAP search (base: '{}', scope: {}, filter: '{}', attributes: {})", failure.base, scope_text(failure.scope),
      failure.filter, failure.attributes.empty() ? std::string("all") : joined_attributes(failure.attributes));
  return fmt::format("{} failed: {}\n  to reproduce: {}", description, failure_message(failure),
                     reproduction_command(failure));
}

std::string display_text(const SearchFailure& failure) { return describe_failure(failure); }

}  // namespace directory
