#include "directory/search/search_failure.h"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>
#include <utility>

#include "directory/ldap/protocol/result.h"
#include "directory/log/escape.h"
#include "directory/search/not_found.h"
#include "directory/support/utf8.h"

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

// Bash's $'...' form, for a text with bytes that a pasted line cannot carry as they are: every
// such byte as \xHH, so the command stays one line of UTF-8 and the shell passes the same bytes.
std::string ansi_c_quoted(std::string_view text) {
  std::string quoted = "$'";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_sequence_length(text, at);
    const auto byte = static_cast<std::uint8_t>(text[at]);
    const bool c1_control = byte == 0xC2U && length == 2 && static_cast<std::uint8_t>(text[at + 1]) < 0xA0U;
    const bool rearranging = length > 1 && log::rearranges_display(utf8_code_point(text.substr(at, length)));
    if (length == 0 || byte < 0x20U || byte == 0x7FU || c1_control || rearranging) {
      fmt::format_to(std::back_inserter(quoted), "\\x{:02x}", byte);
      ++at;
      continue;
    }
    if (text[at] == '\\' || text[at] == '\'') {
      quoted += '\\';
    }
    quoted.append(text.substr(at, length));
    at += length;
  }
  quoted += '\'';
  return quoted;
}

// Single quotes keep every character but the single quote itself, which is closed, escaped
// and reopened. A text that the message would have to escape goes in bash's $'...' form.
std::string shell_quoted(std::string_view text) {
  if (log::escaped_text(text) != text) {
    return ansi_c_quoted(text);
  }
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
      message += fmt::format(" (matched DN: '{}')", log::escaped_text(server.matched_dn));
    }
  }
  if (!server.diagnostic_message.empty()) {
    message += fmt::format(", server message: {}", log::escaped_text(server.diagnostic_message));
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
      "LDAP search (base: '{}', scope: {}, filter: '{}', attributes: {})", log::escaped_text(failure.base),
      scope_text(failure.scope), failure.filter,
      failure.attributes.empty() ? std::string("all") : joined_attributes(failure.attributes));
  return fmt::format("{} failed: {}\n  to reproduce: {}", description, failure_message(failure),
                     reproduction_command(failure));
}

std::string display_text(const SearchFailure& failure) { return describe_failure(failure); }

}  // namespace directory
